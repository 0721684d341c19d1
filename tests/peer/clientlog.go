// Log of everything clients sent to the peer, read back by tests through the control port.
package main

import (
	"net/http"
	"sort"
	"strings"
	"sync"
	"time"
)

// maxLogEntries keeps a load run from growing the log without bound; the oldest entries go first.
const maxLogEntries = 100000

// LogEntry is one thing a client did. Fields that do not apply stay empty and are left out of the JSON.
type LogEntry struct {
	Seq       int64             `json:"seq"`
	TimeNs    int64             `json:"time_ns"`
	Transport string            `json:"transport"` // "http", "https", "ws", "wss", "quic"
	Stream    string            `json:"stream,omitempty"`
	Event     string            `json:"event"`
	Method    string            `json:"method,omitempty"`
	Target    string            `json:"target,omitempty"` // request-target exactly as sent
	Proto     string            `json:"proto,omitempty"`
	Path      string            `json:"path,omitempty"`
	Query     string            `json:"query,omitempty"`
	APIKey    *string           `json:"api_key,omitempty"`
	Headers   map[string]string `json:"headers,omitempty"`
	Body      *string           `json:"body,omitempty"`
	Opcode    string            `json:"opcode,omitempty"`
	Data      *string           `json:"data,omitempty"`
	DataB64   string            `json:"data_b64,omitempty"`
	CloseCode *int              `json:"close_code,omitempty"`
	Reason    string            `json:"reason,omitempty"`
	Detail    string            `json:"detail,omitempty"`
}

type ClientLog struct {
	mu      sync.Mutex
	seq     int64
	entries []LogEntry
}

func (l *ClientLog) add(e LogEntry) {
	l.mu.Lock()
	defer l.mu.Unlock()
	l.seq++
	e.Seq = l.seq
	e.TimeNs = time.Now().UnixNano()
	if len(l.entries) >= maxLogEntries {
		l.entries = l.entries[len(l.entries)-maxLogEntries/2:]
	}
	l.entries = append(l.entries, e)
}

// since returns the entries with a sequence number above seq, in order.
func (l *ClientLog) since(seq int64) []LogEntry {
	l.mu.Lock()
	defer l.mu.Unlock()
	i := sort.Search(len(l.entries), func(i int) bool { return l.entries[i].Seq > seq })
	out := make([]LogEntry, len(l.entries)-i)
	copy(out, l.entries[i:])
	return out
}

func (l *ClientLog) clear() {
	l.mu.Lock()
	defer l.mu.Unlock()
	l.entries = nil
}

// headerMap flattens request headers; repeated fields are joined with ", " as HTTP allows.
func headerMap(h http.Header) map[string]string {
	out := make(map[string]string, len(h))
	for k, v := range h {
		out[k] = strings.Join(v, ", ")
	}
	return out
}

// apiKeyQuery returns the api_key query value, or nil when the parameter is absent.
func apiKeyQuery(r *http.Request) *string {
	values, ok := r.URL.Query()["api_key"]
	if !ok || len(values) == 0 {
		return nil
	}
	return &values[0]
}

func strPtr(s string) *string { return &s }
