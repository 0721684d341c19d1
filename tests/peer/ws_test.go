// Checks the three WebSocket streams: scripted frames reach the client, client frames reach the log.
package main

import (
	"encoding/json"
	"errors"
	"net/http"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

func (p *runningPeer) dialWS(t testing.TB, stream string, secure bool, query string) (*websocket.Conn, *http.Response, error) {
	t.Helper()
	url := "ws://127.0.0.1:" + p.values["HTTP_PORT"]
	dialer := websocket.Dialer{HandshakeTimeout: 15 * time.Second}
	if secure {
		url = "wss://localhost:" + p.values["HTTPS_PORT"]
		dialer.TLSClientConfig = p.tlsConfig("localhost")
	}
	conn, resp, err := dialer.Dial(url+"/api/ws/"+stream+query, nil)
	if conn != nil {
		t.Cleanup(func() { conn.Close() })
	}
	return conn, resp, err
}

func readWS(t testing.TB, conn *websocket.Conn) (int, []byte, error) {
	t.Helper()
	conn.SetReadDeadline(time.Now().Add(15 * time.Second))
	return conn.ReadMessage()
}

func TestWebSocketStreamsDeliverScriptedFrames(t *testing.T) {
	p := startPeer(t)
	for _, stream := range []string{"alerts", "patterns", "news"} {
		for _, secure := range []bool{false, true} {
			name := stream + map[bool]string{false: " ws", true: " wss"}[secure]
			t.Run(name, func(t *testing.T) {
				p.control(t, "DELETE", "/control/log", nil)
				p.control(t, "POST", "/control/stream/"+stream+"/queue", []Action{
					{Kind: "text", Text: "hello"},
					{Kind: "binary", DataB64: "AP8="},
					{Kind: "ping", Text: "abc"},
					{Kind: "sample"},
					{Kind: "close", Code: ptr(4000), Reason: "bye"},
				})
				conn, _, err := p.dialWS(t, stream, secure, "?api_key=k%20y")
				if err != nil {
					t.Fatal(err)
				}
				pinged := make(chan string, 1)
				conn.SetPingHandler(func(data string) error {
					pinged <- data
					return conn.WriteControl(websocket.PongMessage, []byte(data), time.Now().Add(time.Second))
				})
				kind, data, err := readWS(t, conn)
				if err != nil || kind != websocket.TextMessage || string(data) != "hello" {
					t.Fatalf("first frame: %d %q %v", kind, data, err)
				}
				kind, data, err = readWS(t, conn)
				if err != nil || kind != websocket.BinaryMessage || string(data) != "\x00\xff" {
					t.Fatalf("second frame: %d %q %v", kind, data, err)
				}
				conn.WriteMessage(websocket.TextMessage, []byte(`{"type":"Pong"}`))
				kind, data, err = readWS(t, conn)
				if err != nil || kind != websocket.TextMessage {
					t.Fatalf("sample frame: %d %q %v", kind, data, err)
				}
				var msg struct {
					Type string          `json:"type"`
					Data json.RawMessage `json:"data"`
				}
				want := map[string]string{"alerts": "Alert", "patterns": "Pattern", "news": "Article"}[stream]
				if json.Unmarshal(data, &msg) != nil || msg.Type != want || len(msg.Data) < 10 {
					t.Fatalf("sample is not a %s message: %s", want, data)
				}
				if got := <-pinged; got != "abc" {
					t.Fatalf("ping payload %q", got)
				}
				_, _, err = readWS(t, conn)
				var closeErr *websocket.CloseError
				if !errors.As(err, &closeErr) || closeErr.Code != 4000 || closeErr.Text != "bye" {
					t.Fatalf("want close 4000 bye, got %v", err)
				}

				handshake := p.waitForLog(t, "handshake", func(e LogEntry) bool { return e.Event == "handshake" && e.Stream == stream })
				if deref(handshake.APIKey) != "k y" || handshake.Path != "/api/ws/"+stream {
					t.Fatalf("handshake logged as %+v", handshake)
				}
				p.waitForLog(t, "client text pong", func(e LogEntry) bool {
					return e.Event == "frame" && e.Opcode == "text" && deref(e.Data) == `{"type":"Pong"}`
				})
				p.waitForLog(t, "ping echo", func(e LogEntry) bool {
					return e.Event == "frame" && e.Opcode == "pong" && deref(e.Data) == "abc"
				})
				p.waitForLog(t, "close echo", func(e LogEntry) bool {
					return e.Event == "frame" && e.Opcode == "close" && e.CloseCode != nil && *e.CloseCode == 4000
				})
			})
		}
	}
}

func TestWebSocketEndings(t *testing.T) {
	p := startPeer(t)
	cases := []struct {
		name    string
		action  Action
		isClose bool
		code    int
	}{
		{"close without code", Action{Kind: "close"}, true, websocket.CloseNoStatusReceived},
		{"close with code", Action{Kind: "close", Code: ptr(1001), Reason: "going"}, true, 1001},
		{"abrupt drop", Action{Kind: "drop"}, false, 0},
		// gorilla reports a stream that ends without a Close frame as the pseudo code 1006.
		{"end of stream", Action{Kind: "eof"}, true, websocket.CloseAbnormalClosure},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			p.control(t, "POST", "/control/stream/alerts/queue", c.action)
			conn, _, err := p.dialWS(t, "alerts", false, "")
			if err != nil {
				t.Fatal(err)
			}
			_, _, err = readWS(t, conn)
			var closeErr *websocket.CloseError
			if errors.As(err, &closeErr) != c.isClose {
				t.Fatalf("want close frame %v, got %v", c.isClose, err)
			}
			if c.isClose && closeErr.Code != c.code {
				t.Fatalf("close code %d, want %d", closeErr.Code, c.code)
			}
		})
	}

	t.Run("client close without code is logged without code", func(t *testing.T) {
		p.control(t, "POST", "/control/stream/news/queue", Action{Kind: "silence", Ms: 2000})
		conn, _, err := p.dialWS(t, "news", false, "")
		if err != nil {
			t.Fatal(err)
		}
		conn.WriteControl(websocket.CloseMessage, []byte{}, time.Now().Add(time.Second))
		e := p.waitForLog(t, "client close", func(e LogEntry) bool { return e.Stream == "news" && e.Opcode == "close" })
		if e.CloseCode != nil {
			t.Fatalf("close without code logged with code %d", *e.CloseCode)
		}
	})

	t.Run("silence delays the next frame", func(t *testing.T) {
		p.control(t, "POST", "/control/stream/patterns/queue", []Action{{Kind: "silence", Ms: 400}, {Kind: "text", Text: "late"}})
		conn, _, err := p.dialWS(t, "patterns", false, "")
		if err != nil {
			t.Fatal(err)
		}
		start := time.Now()
		_, data, err := readWS(t, conn)
		if err != nil || string(data) != "late" || time.Since(start) < 350*time.Millisecond {
			t.Fatalf("got %q %v after %v", data, err, time.Since(start))
		}
	})

	t.Run("actions left after a close wait for the next connection", func(t *testing.T) {
		p.control(t, "POST", "/control/stream/alerts/queue", []Action{{Kind: "close", Code: ptr(1000)}, {Kind: "text", Text: "again"}})
		first, _, err := p.dialWS(t, "alerts", false, "")
		if err != nil {
			t.Fatal(err)
		}
		if _, _, err := readWS(t, first); !websocket.IsCloseError(err, 1000) {
			t.Fatalf("first connection: %v", err)
		}
		second, _, err := p.dialWS(t, "alerts", false, "")
		if err != nil {
			t.Fatal(err)
		}
		if _, data, err := readWS(t, second); err != nil || string(data) != "again" {
			t.Fatalf("second connection: %q %v", data, err)
		}
	})
}

func TestWebSocketHandshakeRefusal(t *testing.T) {
	p := startPeer(t)
	p.control(t, "POST", "/control/stream/patterns/refuse", Refusal{Status: 401, Body: "no key", Count: 1})
	_, resp, err := p.dialWS(t, "patterns", true, "?api_key=bad")
	if !errors.Is(err, websocket.ErrBadHandshake) || resp == nil || resp.StatusCode != 401 {
		t.Fatalf("want a refused handshake with 401, got %v %v", err, resp)
	}
	if _, _, err := p.dialWS(t, "patterns", true, ""); err != nil {
		t.Fatalf("the refusal was for one handshake only: %v", err)
	}
	p.control(t, "POST", "/control/api-key", map[string]string{"api_key": "good"})
	if _, resp, err := p.dialWS(t, "news", false, "?api_key=bad"); err == nil || resp.StatusCode != 401 {
		t.Fatalf("a wrong key must be refused: %v", err)
	}
	if _, _, err := p.dialWS(t, "news", false, "?api_key=good"); err != nil {
		t.Fatalf("the right key must pass: %v", err)
	}
}

func TestDemoModeStreams(t *testing.T) {
	p := startPeer(t, "-demo", "-alert-rate", "50", "-news-every", "100ms", "-pattern-every", "100ms")
	want := map[string][]string{"alerts": {"Alert", "NewsContext"}, "patterns": {"Pattern"}, "news": {"Article"}}
	for stream, kinds := range want {
		conn, _, err := p.dialWS(t, stream, false, "")
		if err != nil {
			t.Fatal(err)
		}
		seen := map[string]bool{}
		missing := func() bool {
			for _, k := range append(kinds, "Status") {
				if !seen[k] {
					return true
				}
			}
			return false
		}
		for read := 0; missing() && read < 1000; read++ {
			_, data, err := readWS(t, conn)
			if err != nil {
				t.Fatalf("%s: %v after %v", stream, err, seen)
			}
			var msg struct{ Type string }
			if err := json.Unmarshal(data, &msg); err != nil {
				t.Fatalf("%s: not JSON: %s", stream, data)
			}
			seen[msg.Type] = true
		}
		for _, k := range append(kinds, "Status") {
			if !seen[k] {
				t.Fatalf("%s stream never sent %s: %v", stream, k, seen)
			}
		}
	}
}
