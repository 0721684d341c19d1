// Scenario types shared by every transport: queued frame actions, route answers, handshake refusals, QUIC auth replies.
package main

import (
	"encoding/base64"
	"encoding/json"
	"fmt"
	"sync"
)

// Action is one scripted step of a stream session. Each transport maps the
// kinds onto what it can express; README.md lists the mapping.
type Action struct {
	Kind    string `json:"kind"`
	Text    string `json:"text,omitempty"`
	DataB64 string `json:"data_b64,omitempty"`
	Code    *int   `json:"code,omitempty"`
	Reason  string `json:"reason,omitempty"`
	Ms      int    `json:"ms,omitempty"`
	Count   int    `json:"count,omitempty"`
	Rate    int    `json:"rate,omitempty"`
}

var actionKinds = map[string]bool{
	"text": true, "binary": true, "ping": true, "pong": true, "close": true,
	"close_drop": true, "drop": true, "eof": true, "silence": true, "load": true, "sample": true,
}

// payload gives the bytes of a text, binary, ping or pong action: data_b64
// wins so that tests can send bytes that are not valid UTF-8.
func (a Action) payload() ([]byte, error) {
	if a.DataB64 != "" {
		return base64.StdEncoding.DecodeString(a.DataB64)
	}
	return []byte(a.Text), nil
}

func (a Action) validate() error {
	if !actionKinds[a.Kind] {
		return fmt.Errorf("unknown action kind %q", a.Kind)
	}
	if _, err := a.payload(); err != nil {
		return fmt.Errorf("bad data_b64: %v", err)
	}
	if a.Kind == "load" && a.Count <= 0 {
		return fmt.Errorf("load needs a positive count")
	}
	return nil
}

// parseActions accepts one action object or an array of them.
func parseActions(body []byte) ([]Action, error) {
	var list []Action
	if err := json.Unmarshal(body, &list); err != nil {
		var one Action
		if err2 := json.Unmarshal(body, &one); err2 != nil {
			return nil, fmt.Errorf("body is neither an action nor an array of actions: %v", err)
		}
		list = []Action{one}
	}
	for i, a := range list {
		if err := a.validate(); err != nil {
			return nil, fmt.Errorf("action %d: %v", i, err)
		}
	}
	return list, nil
}

// RouteAnswer replaces the normal answer of matching API requests.
// Path ending in "*" matches by prefix; Method empty matches any method.
// Count 0 keeps the answer until it is cleared, otherwise it is used Count times.
type RouteAnswer struct {
	Method            string            `json:"method"`
	Path              string            `json:"path"`
	Status            int               `json:"status"`
	Body              string            `json:"body"`
	ContentType       string            `json:"content_type"`
	Headers           map[string]string `json:"headers,omitempty"`
	DelayMs           int               `json:"delay_ms"`
	StallAfterHeaders bool              `json:"stall_after_headers"`
	StallMs           int               `json:"stall_ms"`
	CloseMidBody      bool              `json:"close_mid_body"`
	Count             int               `json:"count"`
}

func (r RouteAnswer) matches(method, path string) bool {
	if r.Method != "" && r.Method != method {
		return false
	}
	if n := len(r.Path); n > 0 && r.Path[n-1] == '*' {
		return len(path) >= n-1 && path[:n-1] == r.Path[:n-1]
	}
	return r.Path == path
}

// Refusal answers WebSocket handshakes with an HTTP status instead of 101.
type Refusal struct {
	Status int    `json:"status"`
	Body   string `json:"body"`
	Count  int    `json:"count"`
}

// AuthReply scripts the QUIC server's answer to the authentication line.
// Mode "reply" (default) writes Reply and a line feed; "silent" never answers;
// "close" closes the connection with Code and Reason; "eof" finishes the
// control stream without a line feed after writing Reply.
type AuthReply struct {
	Mode    string `json:"mode"`
	Reply   string `json:"reply"`
	DelayMs int    `json:"delay_ms"`
	Code    int    `json:"code"`
	Reason  string `json:"reason"`
}

const defaultAuthReply = `{"status":"ok"}`

// Script holds every scripted answer; one per peer, guarded by one mutex.
type Script struct {
	mu       sync.Mutex
	routes   []RouteAnswer
	refusals map[string]*Refusal
	auth     AuthReply
	apiKey   string
}

func newScript(apiKey string) *Script {
	return &Script{refusals: map[string]*Refusal{}, auth: AuthReply{Mode: "reply", Reply: defaultAuthReply}, apiKey: apiKey}
}

func (s *Script) reset() {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.routes = nil
	s.refusals = map[string]*Refusal{}
	s.auth = AuthReply{Mode: "reply", Reply: defaultAuthReply}
}

func (s *Script) addRoute(r RouteAnswer) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.routes = append(s.routes, r)
}

func (s *Script) clearRoutes() {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.routes = nil
}

// takeRoute finds the newest matching answer and uses up one of its counts.
func (s *Script) takeRoute(method, path string) (RouteAnswer, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	for i := len(s.routes) - 1; i >= 0; i-- {
		r := s.routes[i]
		if !r.matches(method, path) {
			continue
		}
		if r.Count > 0 {
			if r.Count == 1 {
				s.routes = append(s.routes[:i], s.routes[i+1:]...)
			} else {
				s.routes[i].Count--
			}
		}
		return r, true
	}
	return RouteAnswer{}, false
}

func (s *Script) setRefusal(stream string, r *Refusal) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if r == nil {
		delete(s.refusals, stream)
		return
	}
	s.refusals[stream] = r
}

func (s *Script) takeRefusal(stream string) (Refusal, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	r, ok := s.refusals[stream]
	if !ok {
		return Refusal{}, false
	}
	out := *r
	if r.Count > 0 {
		r.Count--
		if r.Count == 0 {
			delete(s.refusals, stream)
		}
	}
	return out, true
}

func (s *Script) setAuth(a AuthReply) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if a.Mode == "" {
		a.Mode = "reply"
	}
	s.auth = a
}

func (s *Script) authReply() AuthReply {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.auth
}

func (s *Script) setAPIKey(k string) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.apiKey = k
}

// keyAccepted reports whether a presented key passes; with no key configured every key passes.
func (s *Script) keyAccepted(presented string) bool {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.apiKey == "" || presented == s.apiKey
}
