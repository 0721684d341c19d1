// Per-stream action queue and session registry, shared by the WebSocket and QUIC sessions.
package main

import (
	"sync"
)

// outboxSize bounds the demo frames waiting for one slow session; beyond it demo frames are dropped.
const outboxSize = 4096

// Hub is one stream ("alerts", "patterns", "news" or "quic"): the actions a
// test queued for it and the sessions currently connected. A queued action is
// taken by whichever session asks first; actions left over when a session
// ends wait for the next one, so a test can script a reconnect.
type Hub struct {
	name     string
	mu       sync.Mutex
	queue    []Action
	wake     chan struct{}
	sessions map[*Outbox]struct{}
	total    int
	greeting []byte // demo mode: sent first on every new session
}

// Outbox carries generated (demo) messages to one session.
type Outbox struct {
	ch chan []byte
}

func newHub(name string) *Hub {
	return &Hub{name: name, wake: make(chan struct{}), sessions: map[*Outbox]struct{}{}}
}

func (h *Hub) push(actions ...Action) {
	h.mu.Lock()
	defer h.mu.Unlock()
	h.queue = append(h.queue, actions...)
	close(h.wake)
	h.wake = make(chan struct{})
}

func (h *Hub) clear() {
	h.mu.Lock()
	defer h.mu.Unlock()
	h.queue = nil
}

// next returns the first queued action, or a channel closed at the next push.
func (h *Hub) next() (Action, bool, <-chan struct{}) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if len(h.queue) > 0 {
		a := h.queue[0]
		h.queue = h.queue[1:]
		return a, true, nil
	}
	return Action{}, false, h.wake
}

func (h *Hub) pending() int {
	h.mu.Lock()
	defer h.mu.Unlock()
	return len(h.queue)
}

func (h *Hub) join() *Outbox {
	o := &Outbox{ch: make(chan []byte, outboxSize)}
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.greeting != nil {
		o.ch <- h.greeting
	}
	h.sessions[o] = struct{}{}
	h.total++
	return o
}

func (h *Hub) leave(o *Outbox) {
	h.mu.Lock()
	defer h.mu.Unlock()
	delete(h.sessions, o)
}

func (h *Hub) counts() (connected, total int) {
	h.mu.Lock()
	defer h.mu.Unlock()
	return len(h.sessions), h.total
}

// broadcast offers one generated message to every session without blocking.
func (h *Hub) broadcast(msg []byte) {
	h.mu.Lock()
	defer h.mu.Unlock()
	for o := range h.sessions {
		select {
		case o.ch <- msg:
		default:
		}
	}
}

// Hubs groups the four streams of one peer.
type Hubs struct {
	Alerts, Patterns, News, Quic *Hub
}

func newHubs() *Hubs {
	return &Hubs{Alerts: newHub("alerts"), Patterns: newHub("patterns"), News: newHub("news"), Quic: newHub("quic")}
}

func (hs *Hubs) byName(name string) *Hub {
	switch name {
	case "alerts":
		return hs.Alerts
	case "patterns":
		return hs.Patterns
	case "news":
		return hs.News
	case "quic":
		return hs.Quic
	}
	return nil
}

func (hs *Hubs) all() []*Hub { return []*Hub{hs.Alerts, hs.Patterns, hs.News, hs.Quic} }
