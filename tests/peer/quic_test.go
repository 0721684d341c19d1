// Checks the QUIC alert stream: ALPN, authentication line and scripted replies, framed uni streams, pongs.
package main

import (
	"bufio"
	"context"
	"encoding/binary"
	"encoding/json"
	"errors"
	"io"
	"strings"
	"testing"
	"time"

	"github.com/lucas-clemente/quic-go"
)

type quicClient struct {
	conn    quic.Connection
	control quic.Stream
	reader  *bufio.Reader
}

func (p *runningPeer) dialQUIC(t testing.TB, alpn string) (quic.Connection, error) {
	t.Helper()
	tlsConf := p.tlsConfig("127.0.0.1")
	tlsConf.NextProtos = []string{alpn}
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	conn, err := quic.DialAddrContext(ctx, "127.0.0.1:"+p.values["QUIC_PORT"], tlsConf, nil)
	if conn != nil {
		t.Cleanup(func() { conn.CloseWithError(0, "") })
	}
	return conn, err
}

// authenticate connects and writes the authentication line; the reply is left for the caller to read.
func (p *runningPeer) authenticate(t testing.TB, line string) *quicClient {
	t.Helper()
	conn, err := p.dialQUIC(t, quicALPN)
	if err != nil {
		t.Fatal(err)
	}
	control, err := conn.OpenStream()
	if err != nil {
		t.Fatal(err)
	}
	if _, err := control.Write([]byte(line)); err != nil {
		t.Fatal(err)
	}
	return &quicClient{conn: conn, control: control, reader: bufio.NewReader(control)}
}

func (c *quicClient) replyLine(t testing.TB, within time.Duration) (string, error) {
	t.Helper()
	c.control.SetReadDeadline(time.Now().Add(within))
	return c.reader.ReadString('\n')
}

// nextStream reads one whole server-opened uni stream.
func (c *quicClient) nextStream(t testing.TB) ([]byte, error) {
	t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	stream, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		return nil, err
	}
	return io.ReadAll(stream)
}

func framed(t testing.TB, raw []byte) string {
	t.Helper()
	if len(raw) < 4 || int(binary.BigEndian.Uint32(raw)) != len(raw)-4 {
		t.Fatalf("stream is not one length-prefixed message: %q", raw)
	}
	return string(raw[4:])
}

func TestQuicAlertStream(t *testing.T) {
	p := startPeer(t)
	p.control(t, "POST", "/control/stream/quic/queue", []Action{
		{Kind: "text", Text: `{"type":"Status","data":{"connected":true}}`},
		{Kind: "binary", DataB64: "AAAABWFi"}, // announces 5 bytes, carries 2
		{Kind: "ping"},
		{Kind: "sample"},
		{Kind: "close", Code: ptr(0), Reason: "bye"},
	})
	c := p.authenticate(t, `{"action":"auth","api_key":"k\"1"}`+"\n")
	if reply, err := c.replyLine(t, 5*time.Second); err != nil || reply != defaultAuthReply+"\n" {
		t.Fatalf("auth reply %q %v", reply, err)
	}
	raw, err := c.nextStream(t)
	if err != nil || framed(t, raw) != `{"type":"Status","data":{"connected":true}}` {
		t.Fatalf("first stream %q %v", raw, err)
	}
	if raw, err = c.nextStream(t); err != nil || string(raw) != "\x00\x00\x00\x05ab" {
		t.Fatalf("raw stream %q %v", raw, err)
	}
	if raw, err = c.nextStream(t); err != nil || framed(t, raw) != `{"type":"Ping"}` {
		t.Fatalf("ping stream %q %v", raw, err)
	}
	c.control.Write([]byte(`{"action":"pong"}` + "\n"))
	raw, err = c.nextStream(t)
	if err != nil {
		t.Fatal(err)
	}
	var msg struct{ Type string }
	if json.Unmarshal([]byte(framed(t, raw)), &msg) != nil || msg.Type != "Alert" {
		t.Fatalf("sample is not an Alert: %q", raw)
	}
	_, err = c.nextStream(t)
	var appErr *quic.ApplicationError
	if !errors.As(err, &appErr) || appErr.ErrorMessage != "bye" {
		t.Fatalf("want the connection closed with reason bye, got %v", err)
	}

	auth := p.waitForLog(t, "auth line", func(e LogEntry) bool { return e.Transport == "quic" && e.Event == "auth" })
	if deref(auth.APIKey) != `k"1` || deref(auth.Data) != `{"action":"auth","api_key":"k\"1"}` {
		t.Fatalf("auth logged as %+v", auth)
	}
	p.waitForLog(t, "pong line", func(e LogEntry) bool { return e.Event == "control_line" && deref(e.Data) == `{"action":"pong"}` })
}

func TestQuicAuthScripts(t *testing.T) {
	p := startPeer(t)
	authLine := `{"action":"auth","api_key":""}` + "\n"

	t.Run("custom reply", func(t *testing.T) {
		p.control(t, "POST", "/control/quic/auth", AuthReply{Reply: `{"status":"denied"}`})
		c := p.authenticate(t, authLine)
		if reply, err := c.replyLine(t, 5*time.Second); err != nil || reply != `{"status":"denied"}`+"\n" {
			t.Fatalf("%q %v", reply, err)
		}
	})
	t.Run("silent", func(t *testing.T) {
		p.control(t, "POST", "/control/quic/auth", AuthReply{Mode: "silent"})
		c := p.authenticate(t, authLine)
		if reply, err := c.replyLine(t, 300*time.Millisecond); err == nil {
			t.Fatalf("silent peer replied %q", reply)
		}
	})
	t.Run("close", func(t *testing.T) {
		p.control(t, "POST", "/control/quic/auth", AuthReply{Mode: "close", Code: 7, Reason: "nope"})
		c := p.authenticate(t, authLine)
		_, err := c.replyLine(t, 5*time.Second)
		var appErr *quic.ApplicationError
		if !errors.As(err, &appErr) || appErr.ErrorCode != 7 || appErr.ErrorMessage != "nope" {
			t.Fatalf("want close 7 nope, got %v", err)
		}
	})
	t.Run("eof without line feed", func(t *testing.T) {
		p.control(t, "POST", "/control/quic/auth", AuthReply{Mode: "eof", Reply: `{"status":"ok"}`})
		c := p.authenticate(t, authLine)
		reply, err := c.replyLine(t, 5*time.Second)
		if !errors.Is(err, io.EOF) || reply != `{"status":"ok"}` {
			t.Fatalf("%q %v", reply, err)
		}
	})
	t.Run("wrong key when a key is configured", func(t *testing.T) {
		p.control(t, "DELETE", "/control/quic/auth", nil)
		p.control(t, "POST", "/control/api-key", map[string]string{"api_key": "right"})
		c := p.authenticate(t, `{"action":"auth","api_key":"wrong"}`+"\n")
		if reply, err := c.replyLine(t, 5*time.Second); err != nil || strings.Contains(reply, `"ok"`) {
			t.Fatalf("wrong key accepted: %q %v", reply, err)
		}
	})
	t.Run("other ALPN refused", func(t *testing.T) {
		if _, err := p.dialQUIC(t, "h3"); err == nil {
			t.Fatal("handshake with ALPN h3 succeeded")
		}
	})
}
