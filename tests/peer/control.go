// Control port: the JSON interface through which tests script the peer and read back what clients sent.
package main

import (
	"encoding/json"
	"io"
	"net/http"
	"strconv"
	"strings"
)

func (p *Peer) controlHandler() http.Handler {
	mux := http.NewServeMux()
	mux.HandleFunc("/control/health", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, http.StatusOK, map[string]bool{"ok": true})
	})
	mux.HandleFunc("/control/state", p.controlState)
	mux.HandleFunc("/control/stream/", p.controlStream)
	mux.HandleFunc("/control/quic/auth", p.controlAuth)
	mux.HandleFunc("/control/route", p.controlRoute)
	mux.HandleFunc("/control/log", p.controlLog)
	mux.HandleFunc("/control/api-key", p.controlAPIKey)
	mux.HandleFunc("/control/reset", func(w http.ResponseWriter, r *http.Request) {
		if !requireMethod(w, r, http.MethodPost) {
			return
		}
		p.script.reset()
		for _, h := range p.hubs.all() {
			h.clear()
		}
		p.log.clear()
		writeJSON(w, http.StatusOK, map[string]bool{"ok": true})
	})
	return mux
}

func requireMethod(w http.ResponseWriter, r *http.Request, methods ...string) bool {
	for _, m := range methods {
		if r.Method == m {
			return true
		}
	}
	detail(w, http.StatusMethodNotAllowed, "use "+strings.Join(methods, " or "))
	return false
}

// decodeBody reads a JSON body into v, answering 400 itself when it does not fit.
func decodeBody(w http.ResponseWriter, r *http.Request, v any) ([]byte, bool) {
	body, err := io.ReadAll(io.LimitReader(r.Body, 64<<20))
	if err == nil && v != nil {
		dec := json.NewDecoder(strings.NewReader(string(body)))
		dec.DisallowUnknownFields()
		err = dec.Decode(v)
	}
	if err != nil {
		detail(w, http.StatusBadRequest, err.Error())
		return nil, false
	}
	return body, true
}

func ok(w http.ResponseWriter) { writeJSON(w, http.StatusOK, map[string]bool{"ok": true}) }

func (p *Peer) controlState(w http.ResponseWriter, r *http.Request) {
	streams := map[string]any{}
	for _, h := range p.hubs.all() {
		connected, total := h.counts()
		streams[h.name] = map[string]int{"connected": connected, "connections": total, "queued": h.pending()}
	}
	writeJSON(w, http.StatusOK, map[string]any{"streams": streams, "watchlist": p.market.updateWatchlist(nil, true)})
}

// controlStream serves /control/stream/{name}/queue and /control/stream/{name}/refuse.
func (p *Peer) controlStream(w http.ResponseWriter, r *http.Request) {
	parts := strings.Split(strings.TrimPrefix(r.URL.Path, "/control/stream/"), "/")
	if len(parts) != 2 || p.hubs.byName(parts[0]) == nil {
		detail(w, http.StatusNotFound, "expected /control/stream/{alerts|patterns|news|quic}/{queue|refuse}")
		return
	}
	hub := p.hubs.byName(parts[0])
	switch parts[1] {
	case "queue":
		if !requireMethod(w, r, http.MethodPost, http.MethodDelete) {
			return
		}
		if r.Method == http.MethodDelete {
			hub.clear()
			ok(w)
			return
		}
		body, good := decodeBody(w, r, nil)
		if !good {
			return
		}
		actions, err := parseActions(body)
		if err != nil {
			detail(w, http.StatusBadRequest, err.Error())
			return
		}
		hub.push(actions...)
		writeJSON(w, http.StatusOK, map[string]int{"queued": hub.pending()})
	case "refuse":
		if hub == p.hubs.Quic {
			detail(w, http.StatusNotFound, "the QUIC stream is refused through /control/quic/auth")
			return
		}
		if !requireMethod(w, r, http.MethodPost, http.MethodDelete) {
			return
		}
		if r.Method == http.MethodDelete {
			p.script.setRefusal(hub.name, nil)
			ok(w)
			return
		}
		var refusal Refusal
		if _, good := decodeBody(w, r, &refusal); good {
			p.script.setRefusal(hub.name, &refusal)
			ok(w)
		}
	default:
		detail(w, http.StatusNotFound, "unknown stream command "+parts[1])
	}
}

func (p *Peer) controlAuth(w http.ResponseWriter, r *http.Request) {
	if !requireMethod(w, r, http.MethodPost, http.MethodDelete) {
		return
	}
	if r.Method == http.MethodDelete {
		p.script.setAuth(AuthReply{Reply: defaultAuthReply})
		ok(w)
		return
	}
	var reply AuthReply
	if _, good := decodeBody(w, r, &reply); !good {
		return
	}
	switch reply.Mode {
	case "", "reply", "silent", "close", "eof":
		p.script.setAuth(reply)
		ok(w)
	default:
		detail(w, http.StatusBadRequest, "mode must be reply, silent, close or eof")
	}
}

func (p *Peer) controlRoute(w http.ResponseWriter, r *http.Request) {
	if !requireMethod(w, r, http.MethodPost, http.MethodDelete) {
		return
	}
	if r.Method == http.MethodDelete {
		p.script.clearRoutes()
		ok(w)
		return
	}
	var answer RouteAnswer
	if _, good := decodeBody(w, r, &answer); !good {
		return
	}
	if !strings.HasPrefix(answer.Path, "/") {
		detail(w, http.StatusBadRequest, "path must start with /")
		return
	}
	p.script.addRoute(answer)
	ok(w)
}

func (p *Peer) controlLog(w http.ResponseWriter, r *http.Request) {
	if !requireMethod(w, r, http.MethodGet, http.MethodDelete) {
		return
	}
	if r.Method == http.MethodDelete {
		p.log.clear()
		ok(w)
		return
	}
	var since int64
	if text := r.URL.Query().Get("since"); text != "" {
		v, err := strconv.ParseInt(text, 10, 64)
		if err != nil {
			detail(w, http.StatusBadRequest, "since must be an integer")
			return
		}
		since = v
	}
	writeJSON(w, http.StatusOK, p.log.since(since))
}

func (p *Peer) controlAPIKey(w http.ResponseWriter, r *http.Request) {
	if !requireMethod(w, r, http.MethodPost) {
		return
	}
	var req struct {
		APIKey string `json:"api_key"`
	}
	if _, good := decodeBody(w, r, &req); good {
		p.script.setAPIKey(req.APIKey)
		ok(w)
	}
}
