// Checks the load action on both transports; the Benchmark functions measure the peer's sending rate.
package main

import (
	"encoding/json"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

type loadAlert struct {
	Type string `json:"type"`
	Data struct {
		SentAtNs  int64  `json:"sent_at_ns"`
		LoadSeq   int    `json:"load_seq"`
		Timestamp string `json:"timestamp"`
		Symbol    string `json:"symbol"`
		Details   string `json:"details"`
	} `json:"data"`
}

// checkLoadAlert decodes one load message and checks its sequence number and send time.
func checkLoadAlert(t testing.TB, raw []byte, wantSeq int) loadAlert {
	var a loadAlert
	if err := json.Unmarshal(raw, &a); err != nil {
		t.Fatalf("load message is not JSON: %v: %s", err, raw)
	}
	if a.Type != "Alert" || a.Data.LoadSeq != wantSeq || a.Data.Symbol != "LOAD" {
		t.Fatalf("message %d: %s", wantSeq, raw)
	}
	ts, err := time.Parse(time.RFC3339Nano, a.Data.Timestamp)
	if err != nil || ts.UnixNano() != a.Data.SentAtNs {
		t.Fatalf("timestamp %q does not hold the send time %d: %v", a.Data.Timestamp, a.Data.SentAtNs, err)
	}
	return a
}

// receiveLoad reads count load alerts over WebSocket or QUIC and returns the time the last one arrived.
func receiveLoad(t testing.TB, p *runningPeer, transport string, count, rate int) time.Duration {
	action := Action{Kind: "load", Count: count, Rate: rate}
	var next func() []byte
	if transport == "ws" {
		conn, _, err := p.dialWS(t, "alerts", false, "")
		if err != nil {
			t.Fatal(err)
		}
		next = func() []byte {
			conn.SetReadDeadline(time.Now().Add(20 * time.Second))
			kind, data, err := conn.ReadMessage()
			if err != nil || kind != websocket.TextMessage {
				t.Fatalf("ws read: %v", err)
			}
			return data
		}
		p.control(t, "POST", "/control/stream/alerts/queue", action)
	} else {
		c := p.authenticate(t, `{"action":"auth","api_key":""}`+"\n")
		if _, err := c.replyLine(t, 5*time.Second); err != nil {
			t.Fatal(err)
		}
		next = func() []byte {
			raw, err := c.nextStream(t)
			if err != nil {
				t.Fatalf("quic stream: %v", err)
			}
			return []byte(framed(t, raw))
		}
		p.control(t, "POST", "/control/stream/quic/queue", action)
	}
	start := time.Now()
	for i := 0; i < count; i++ {
		checkLoadAlert(t, next(), i)
	}
	return time.Since(start)
}

func TestLoadAction(t *testing.T) {
	p := startPeer(t)
	for _, transport := range []string{"ws", "quic"} {
		t.Run(transport+" as fast as possible", func(t *testing.T) {
			receiveLoad(t, p, transport, 2000, 0)
		})
		t.Run(transport+" at a fixed rate", func(t *testing.T) {
			// 100 alerts at 500 per second take about 200 ms; well under 150 ms means no pacing.
			if elapsed := receiveLoad(t, p, transport, 100, 500); elapsed < 150*time.Millisecond {
				t.Fatalf("100 alerts at 500/s arrived in %v", elapsed)
			}
		})
	}
}

func benchmarkLoad(b *testing.B, transport string) {
	if b.N < 1000 {
		b.N = 1000
	}
	p := startPeer(b)
	b.ResetTimer()
	elapsed := receiveLoad(b, p, transport, b.N, 0)
	b.ReportMetric(float64(b.N)/elapsed.Seconds(), "alerts/s")
}

// BenchmarkLoadWebSocket: go test -run XXX -bench Load -benchtime 100000x
func BenchmarkLoadWebSocket(b *testing.B) { benchmarkLoad(b, "ws") }
func BenchmarkLoadQuic(b *testing.B)      { benchmarkLoad(b, "quic") }
