// QUIC alert stream: ALPN "corvane-alerts", authentication line on the client's stream, one uni stream per message.
package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"encoding/binary"
	"encoding/json"
	"strings"
	"time"

	"github.com/lucas-clemente/quic-go"
)

const quicALPN = "corvane-alerts"

// authLineLimit bounds the authentication line the peer is willing to buffer.
const authLineLimit = 64 << 10

// quicCloseGrace is the default pause between the last scripted stream and a scripted close.
const quicCloseGrace = 100 * time.Millisecond

func listenQUIC(cert tls.Certificate) (quic.Listener, error) {
	tlsConf := &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{quicALPN}, MinVersion: tls.VersionTLS13}
	return quic.ListenAddr("127.0.0.1:0", tlsConf, &quic.Config{})
}

func (p *Peer) serveQUIC(l quic.Listener) {
	for {
		conn, err := l.Accept(context.Background())
		if err != nil {
			return
		}
		go p.quicSession(conn)
	}
}

type quicSession struct {
	peer *Peer
	conn quic.Connection
	hub  *Hub
}

func (p *Peer) quicSession(conn quic.Connection) {
	s := &quicSession{peer: p, conn: conn, hub: p.hubs.Quic}
	ctx := conn.Context()
	p.log.add(LogEntry{Transport: "quic", Stream: "quic", Event: "connect", Detail: conn.RemoteAddr().String()})
	defer func() {
		<-ctx.Done()
		p.log.add(LogEntry{Transport: "quic", Stream: "quic", Event: "disconnect"})
	}()
	go func() {
		select {
		case <-p.quit:
			conn.CloseWithError(0, "peer stopping")
		case <-ctx.Done():
		}
	}()

	control, err := conn.AcceptStream(ctx)
	if err != nil {
		return
	}
	reader := bufio.NewReaderSize(control, 4096)
	line, err := readLine(reader)
	if err != nil {
		p.log.add(LogEntry{Transport: "quic", Stream: "quic", Event: "auth", Data: strPtr(line), Detail: "no line feed: " + err.Error()})
		return
	}
	entry := LogEntry{Transport: "quic", Stream: "quic", Event: "auth", Data: strPtr(line)}
	var auth struct {
		Action string  `json:"action"`
		APIKey *string `json:"api_key"`
	}
	if json.Unmarshal([]byte(line), &auth) == nil {
		entry.APIKey = auth.APIKey
	} else {
		entry.Detail = "not JSON"
	}
	p.log.add(entry)

	if !s.answerAuth(control, auth.APIKey) {
		return
	}
	go s.readControlLines(reader)

	out := s.hub.join()
	defer s.hub.leave(out)
	s.writeLoop(out)
}

func readLine(r *bufio.Reader) (string, error) {
	var sb strings.Builder
	for sb.Len() < authLineLimit {
		chunk, err := r.ReadString('\n')
		sb.WriteString(chunk)
		if err != nil {
			return sb.String(), err
		}
		if strings.HasSuffix(chunk, "\n") {
			return strings.TrimSuffix(sb.String(), "\n"), nil
		}
	}
	return sb.String(), bufio.ErrBufferFull
}

// answerAuth writes the scripted reply; false means the session goes no further.
func (s *quicSession) answerAuth(control quic.Stream, key *string) bool {
	reply := s.peer.script.authReply()
	if reply.DelayMs > 0 {
		select {
		case <-time.After(time.Duration(reply.DelayMs) * time.Millisecond):
		case <-s.conn.Context().Done():
			return false
		}
	}
	presented := ""
	if key != nil {
		presented = *key
	}
	if !s.peer.script.keyAccepted(presented) {
		control.Write([]byte(`{"status":"error","message":"Invalid API key"}` + "\n"))
		return false
	}
	switch reply.Mode {
	case "silent":
		return false
	case "close":
		s.conn.CloseWithError(quic.ApplicationErrorCode(reply.Code), reply.Reason)
		return false
	case "eof":
		control.Write([]byte(reply.Reply))
		control.Close()
		return false
	}
	_, err := control.Write([]byte(reply.Reply + "\n"))
	return err == nil
}

// readControlLines logs every later line of the client's control stream (its pongs).
func (s *quicSession) readControlLines(r *bufio.Reader) {
	for {
		line, err := readLine(r)
		if err != nil {
			if line != "" {
				s.peer.log.add(LogEntry{Transport: "quic", Stream: "quic", Event: "control_line", Data: strPtr(line), Detail: "unterminated"})
			}
			return
		}
		s.peer.log.add(LogEntry{Transport: "quic", Stream: "quic", Event: "control_line", Data: strPtr(line)})
	}
}

func (s *quicSession) writeLoop(out *Outbox) {
	done := s.conn.Context().Done()
	for {
		select {
		case <-done:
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
			if s.sendFramed(msg) != nil {
				return
			}
		case <-done:
			return
		}
	}
}

// sendFramed opens one uni stream holding the 4-byte big-endian length and the message.
func (s *quicSession) sendFramed(msg []byte) error {
	buf := make([]byte, 4+len(msg))
	binary.BigEndian.PutUint32(buf, uint32(len(msg)))
	copy(buf[4:], msg)
	return s.sendRaw(buf)
}

func (s *quicSession) sendRaw(data []byte) error {
	stream, err := s.conn.OpenUniStreamSync(s.conn.Context())
	if err != nil {
		return err
	}
	if _, err := stream.Write(data); err != nil {
		return err
	}
	return stream.Close()
}

// exec performs one action; true ends the session. text is framed; binary is sent as the whole raw
// stream content (the test writes its own length prefix); ping is the application-level Ping message.
func (s *quicSession) exec(a Action) bool {
	data, _ := a.payload()
	switch a.Kind {
	case "text":
		return s.sendFramed(data) != nil
	case "binary":
		return s.sendRaw(data) != nil
	case "ping":
		return s.sendFramed([]byte(`{"type":"Ping"}`)) != nil
	case "pong":
		return false
	case "close", "close_drop", "drop", "eof":
		// CONNECTION_CLOSE discards stream data still in flight, so give the streams just written a moment to land.
		grace := quicCloseGrace
		if a.Ms > 0 {
			grace = time.Duration(a.Ms) * time.Millisecond
		}
		select {
		case <-time.After(grace):
		case <-s.conn.Context().Done():
			return true
		}
		code := 0
		if a.Code != nil {
			code = *a.Code
		}
		s.conn.CloseWithError(quic.ApplicationErrorCode(code), a.Reason)
		return true
	case "silence":
		var limit <-chan time.Time
		if a.Ms > 0 {
			limit = time.After(time.Duration(a.Ms) * time.Millisecond)
		}
		select {
		case <-limit:
			return false
		case <-s.conn.Context().Done():
			return true
		}
	case "load":
		gen := newLoadGenerator()
		return runLoad(a, s.peer.quit, func(seq int, now time.Time) bool {
			return s.sendFramed(gen.message(seq, now)) == nil
		})
	case "sample":
		return s.sendFramed(s.peer.sample("alerts")) != nil
	}
	return false
}
