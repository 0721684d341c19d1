// WebSocket streams (/api/ws/alerts, /api/ws/patterns, /api/ws/news): handshake, scripted frames, client frame log.
package main

import (
	"crypto/tls"
	"encoding/base64"
	"net"
	"net/http"
	"sync/atomic"
	"time"

	"github.com/gorilla/websocket"
)

const controlWriteLimit = 5 * time.Second

// closeWaitLimit bounds how long a session that sent a Close frame waits for the client to hang up.
const closeWaitLimit = 5 * time.Second

type wsSession struct {
	peer      *Peer
	hub       *Hub
	conn      *websocket.Conn
	transport string
	silenced  atomic.Bool
	readerEnd chan struct{}
}

func newUpgrader() websocket.Upgrader {
	return websocket.Upgrader{
		ReadBufferSize:  64 << 10,
		WriteBufferSize: 64 << 10,
		CheckOrigin:     func(*http.Request) bool { return true },
	}
}

func (p *Peer) serveWS(w http.ResponseWriter, r *http.Request, hub *Hub) {
	transport := transportOf(r, "ws", "wss")
	p.log.add(LogEntry{
		Transport: transport, Stream: hub.name, Event: "handshake", Method: r.Method, Target: r.RequestURI, Proto: r.Proto, Path: r.URL.EscapedPath(),
		Query: r.URL.RawQuery, APIKey: apiKeyQuery(r), Headers: headerMap(r.Header),
	})
	if refusal, ok := p.script.takeRefusal(hub.name); ok {
		status := refusal.Status
		if status == 0 {
			status = http.StatusUnauthorized
		}
		w.Header().Set("Content-Type", "text/plain")
		w.Header().Set("Connection", "close")
		w.WriteHeader(status)
		w.Write([]byte(refusal.Body))
		return
	}
	key := ""
	if k := apiKeyQuery(r); k != nil {
		key = *k
	}
	if !p.script.keyAccepted(key) {
		w.Header().Set("Connection", "close")
		http.Error(w, "Invalid or missing API key", http.StatusUnauthorized)
		return
	}
	conn, err := p.upgrader.Upgrade(w, r, nil)
	if err != nil {
		return
	}
	s := &wsSession{peer: p, hub: hub, conn: conn, transport: transport, readerEnd: make(chan struct{})}
	s.run()
}

func (s *wsSession) logFrame(opcode string, data []byte, closeCode *int) {
	e := LogEntry{Transport: s.transport, Stream: s.hub.name, Event: "frame", Opcode: opcode, CloseCode: closeCode}
	if opcode == "binary" {
		e.DataB64 = base64.StdEncoding.EncodeToString(data)
	} else {
		e.Data = strPtr(string(data))
	}
	s.peer.log.add(e)
}

func (s *wsSession) run() {
	out := s.hub.join()
	defer s.hub.leave(out)
	s.peer.log.add(LogEntry{Transport: s.transport, Stream: s.hub.name, Event: "connect", Detail: s.conn.RemoteAddr().String()})

	s.conn.SetPingHandler(func(data string) error {
		s.logFrame("ping", []byte(data), nil)
		if !s.silenced.Load() {
			s.conn.WriteControl(websocket.PongMessage, []byte(data), time.Now().Add(controlWriteLimit))
		}
		return nil
	})
	s.conn.SetPongHandler(func(data string) error {
		s.logFrame("pong", []byte(data), nil)
		return nil
	})
	s.conn.SetCloseHandler(func(code int, text string) error {
		var logged *int
		if code != websocket.CloseNoStatusReceived {
			logged = ptr(code)
		}
		s.peer.log.add(LogEntry{Transport: s.transport, Stream: s.hub.name, Event: "frame", Opcode: "close", CloseCode: logged, Reason: text})
		if !s.silenced.Load() {
			s.conn.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(code, ""), time.Now().Add(controlWriteLimit))
		}
		return nil
	})

	readerErr := make(chan error, 1)
	go func() {
		defer close(s.readerEnd)
		for {
			kind, data, err := s.conn.ReadMessage()
			if err != nil {
				readerErr <- err
				return
			}
			if kind == websocket.BinaryMessage {
				s.logFrame("binary", data, nil)
			} else {
				s.logFrame("text", data, nil)
			}
		}
	}()
	stopWatch := make(chan struct{})
	defer close(stopWatch)
	go func() {
		select {
		case <-s.peer.quit:
			s.conn.Close()
		case <-stopWatch:
		}
	}()

	s.writeLoop(out)
	s.conn.Close()
	<-s.readerEnd
	detail := ""
	select {
	case err := <-readerErr:
		detail = err.Error()
	default:
	}
	s.peer.log.add(LogEntry{Transport: s.transport, Stream: s.hub.name, Event: "disconnect", Detail: detail})
}

func (s *wsSession) writeLoop(out *Outbox) {
	for {
		select {
		case <-s.readerEnd:
			return
		default:
		}
		action, ok, wake := s.hub.next()
		if ok {
			if s.exec(action) {
				return
			}
			continue
		}
		select {
		case <-wake:
		case msg := <-out.ch:
			if s.conn.WriteMessage(websocket.TextMessage, msg) != nil {
				return
			}
		case <-s.readerEnd:
			return
		case <-s.peer.quit:
			return
		}
	}
}

// exec performs one action; true ends the session.
func (s *wsSession) exec(a Action) bool {
	data, _ := a.payload()
	deadline := time.Now().Add(controlWriteLimit)
	switch a.Kind {
	case "text":
		return s.conn.WriteMessage(websocket.TextMessage, data) != nil
	case "binary":
		return s.conn.WriteMessage(websocket.BinaryMessage, data) != nil
	case "ping":
		return s.conn.WriteControl(websocket.PingMessage, data, deadline) != nil
	case "pong":
		return s.conn.WriteControl(websocket.PongMessage, data, deadline) != nil
	case "close":
		payload := []byte{}
		if a.Code != nil {
			payload = websocket.FormatCloseMessage(*a.Code, a.Reason)
		}
		s.conn.WriteControl(websocket.CloseMessage, payload, deadline)
		select {
		case <-s.readerEnd:
		case <-time.After(closeWaitLimit):
		case <-s.peer.quit:
		}
		return true
	case "close_drop":
		payload := []byte{}
		if a.Code != nil {
			payload = websocket.FormatCloseMessage(*a.Code, a.Reason)
		}
		s.conn.WriteControl(websocket.CloseMessage, payload, deadline)
		// Straight after the Close frame, and under TLS without close_notify.
		raw := s.conn.UnderlyingConn()
		if tlsConn, ok := raw.(*tls.Conn); ok {
			raw = tlsConn.NetConn()
		}
		raw.Close()
		return true
	case "drop":
		raw := s.conn.UnderlyingConn()
		if tlsConn, ok := raw.(*tls.Conn); ok {
			raw = tlsConn.NetConn()
		}
		if tcp, ok := raw.(*net.TCPConn); ok {
			tcp.SetLinger(0)
		}
		raw.Close()
		return true
	case "eof":
		s.conn.UnderlyingConn().Close()
		return true
	case "silence":
		s.silenced.Store(true)
		defer s.silenced.Store(false)
		var limit <-chan time.Time
		if a.Ms > 0 {
			limit = time.After(time.Duration(a.Ms) * time.Millisecond)
		}
		select {
		case <-limit:
			return false
		case <-s.readerEnd:
			return true
		case <-s.peer.quit:
			return true
		}
	case "load":
		gen := newLoadGenerator()
		return runLoad(a, s.peer.quit, func(seq int, now time.Time) bool {
			return s.conn.WriteMessage(websocket.TextMessage, gen.message(seq, now)) == nil
		})
	case "sample":
		return s.conn.WriteMessage(websocket.TextMessage, s.peer.sample(s.hub.name)) != nil
	}
	return false
}
