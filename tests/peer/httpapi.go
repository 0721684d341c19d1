// HTTP API routes (alerts, news, symbols, candles, watchlist), with scripted answers taking precedence.
package main

import (
	"encoding/json"
	"io"
	"net/http"
	"net/url"
	"strconv"
	"strings"
	"time"
)

const maxRequestBody = 1 << 20

func writeJSON(w http.ResponseWriter, status int, v any) {
	body, err := json.Marshal(v)
	if err != nil {
		http.Error(w, err.Error(), http.StatusInternalServerError)
		return
	}
	w.Header().Set("Content-Type", "application/json")
	w.Header().Set("Content-Length", strconv.Itoa(len(body)))
	w.WriteHeader(status)
	w.Write(body)
}

func detail(w http.ResponseWriter, status int, text string) {
	writeJSON(w, status, map[string]string{"detail": text})
}

func transportOf(r *http.Request, plain, secure string) string {
	if r.TLS != nil {
		return secure
	}
	return plain
}

// pathSegments splits the escaped path and unescapes each segment on its own, so "%2F" stays inside its segment.
// Leading empty segments (a base URL that ended in "/") are dropped.
func pathSegments(r *http.Request) ([]string, bool) {
	raw := strings.TrimLeft(r.URL.EscapedPath(), "/")
	parts := strings.Split(raw, "/")
	for i, p := range parts {
		s, err := url.PathUnescape(p)
		if err != nil {
			return nil, false
		}
		parts[i] = s
	}
	return parts, true
}

func (p *Peer) serveAPI(w http.ResponseWriter, r *http.Request) {
	body, _ := io.ReadAll(io.LimitReader(r.Body, maxRequestBody))
	entry := LogEntry{
		Transport: transportOf(r, "http", "https"), Event: "request", Method: r.Method, Target: r.RequestURI, Proto: r.Proto,
		Path: r.URL.EscapedPath(), Query: r.URL.RawQuery, Headers: headerMap(r.Header), Body: strPtr(string(body)),
	}
	if values, ok := r.Header["X-Api-Key"]; ok && len(values) > 0 {
		entry.APIKey = strPtr(values[0])
	}
	p.log.add(entry)

	if answer, ok := p.script.takeRoute(r.Method, r.URL.EscapedPath()); ok {
		p.serveScripted(w, r, answer)
		return
	}
	if !p.script.keyAccepted(r.Header.Get("X-API-Key")) {
		detail(w, http.StatusUnauthorized, "Invalid or missing API key")
		return
	}
	segs, ok := pathSegments(r)
	if !ok || len(segs) < 2 || segs[0] != "api" {
		detail(w, http.StatusNotFound, "Not Found")
		return
	}
	q := r.URL.Query()
	now := time.Now()
	route := segs[1:]
	switch {
	case len(route) == 3 && route[0] == "watchlist" && route[1] == "symbols" && route[2] == "patterns":
		p.serveWatchlist(w, r, body)
	case r.Method != http.MethodGet:
		detail(w, http.StatusMethodNotAllowed, "Method Not Allowed")
	case len(route) == 2 && route[0] == "alerts" && route[1] == "recent":
		if limit, ok := intParam(w, q, "limit", 50); ok {
			out := []map[string]any{}
			for _, a := range p.market.recentAlerts(limit) {
				out = append(out, recentAlertOf(a))
			}
			writeJSON(w, http.StatusOK, out)
		}
	case len(route) == 2 && route[0] == "news" && route[1] == "recent":
		if limit, ok := intParam(w, q, "limit", 50); ok {
			writeJSON(w, http.StatusOK, mapNews(p.market.recentNews(limit, nil), apiArticle))
		}
	case len(route) == 1 && route[0] == "news":
		symbols := splitSymbols(q.Get("symbols"))
		if limit, ok := intParam(w, q, "limit", 50); ok {
			if len(symbols) == 0 {
				writeJSON(w, http.StatusOK, []any{})
				return
			}
			writeJSON(w, http.StatusOK, mapNews(p.market.recentNews(limit, symbols), apiArticle))
		}
	case len(route) == 2 && route[0] == "news" && route[1] != "":
		if n, found := p.market.article(route[1]); found {
			writeJSON(w, http.StatusOK, articleWithContent(n))
		} else {
			detail(w, http.StatusNotFound, "Article not found")
		}
	case len(route) == 2 && route[0] == "candles" && route[1] != "":
		p.serveCandles(w, q, strings.ToUpper(route[1]), now)
	case len(route) == 3 && route[0] == "symbols" && route[1] != "":
		p.serveSymbol(w, q, strings.ToUpper(route[1]), route[2], now)
	default:
		detail(w, http.StatusNotFound, "Not Found")
	}
}

func intParam(w http.ResponseWriter, q url.Values, name string, def int) (int, bool) {
	text, present := q[name]
	if !present || len(text) == 0 {
		return def, true
	}
	v, err := strconv.Atoi(text[0])
	if err != nil {
		detail(w, http.StatusUnprocessableEntity, "query parameter "+name+" must be an integer")
		return 0, false
	}
	return v, true
}

func splitSymbols(s string) []string {
	var out []string
	for _, part := range strings.Split(s, ",") {
		if part != "" {
			out = append(out, part)
		}
	}
	return out
}

func mapNews(items []NewsRecord, f func(NewsRecord) map[string]any) []map[string]any {
	out := make([]map[string]any, 0, len(items))
	for _, n := range items {
		out = append(out, f(n))
	}
	return out
}

const maxCandles = 5000

func (p *Peer) serveCandles(w http.ResponseWriter, q url.Values, symbol string, now time.Time) {
	tf := q.Get("timeframe")
	if _, present := q["timeframe"]; !present {
		tf = "5s"
	}
	sec, ok := timeframeSeconds(tf)
	if !ok {
		detail(w, http.StatusBadRequest, "unknown timeframe "+tf)
		return
	}
	limit, ok := intParam(w, q, "limit", 500)
	if !ok {
		return
	}
	if limit > maxCandles {
		limit = maxCandles
	}
	writeJSON(w, http.StatusOK, candles(symbol, sec, limit, now))
}

func (p *Peer) serveSymbol(w http.ResponseWriter, q url.Values, symbol, what string, now time.Time) {
	switch what {
	case "profile":
		writeJSON(w, http.StatusOK, profileOf(symbol, p.market.symbolAlerts(symbol), p.market.recentNews(-1, []string{symbol}), now))
	case "alerts":
		page, ok1 := intParam(w, q, "page", 1)
		if !ok1 {
			return
		}
		perPage, ok2 := intParam(w, q, "per_page", 50)
		if !ok2 {
			return
		}
		all := p.market.symbolAlerts(symbol)
		slice, pages := pageOf(all, page, perPage)
		entries := make([]map[string]any, 0, len(slice))
		for _, a := range slice {
			entries = append(entries, symbolAlertEntry(a))
		}
		writeJSON(w, http.StatusOK, map[string]any{"page": page, "pages": pages, "total": len(all), "per_page": perPage, "alerts": entries})
	case "news":
		page, ok1 := intParam(w, q, "page", 1)
		if !ok1 {
			return
		}
		perPage, ok2 := intParam(w, q, "per_page", 50)
		if !ok2 {
			return
		}
		all := p.market.recentNews(-1, []string{symbol})
		slice, pages := pageOf(all, page, perPage)
		writeJSON(w, http.StatusOK, map[string]any{"page": page, "pages": pages, "total": len(all), "per_page": perPage, "articles": mapNews(slice, symbolNewsEntry)})
	default:
		detail(w, http.StatusNotFound, "Not Found")
	}
}

func (p *Peer) serveWatchlist(w http.ResponseWriter, r *http.Request, body []byte) {
	if r.Method != http.MethodPost && r.Method != http.MethodDelete {
		detail(w, http.StatusMethodNotAllowed, "Method Not Allowed")
		return
	}
	var req struct {
		Symbols *[]string `json:"symbols"`
	}
	if err := json.Unmarshal(body, &req); err != nil || req.Symbols == nil {
		w.Header().Set("Content-Type", "text/plain")
		w.WriteHeader(http.StatusUnprocessableEntity)
		io.WriteString(w, "body must be a JSON object with a symbols array of strings")
		return
	}
	list := p.market.updateWatchlist(*req.Symbols, r.Method == http.MethodPost)
	writeJSON(w, http.StatusOK, map[string]any{"success": true, "symbols": list})
}

// serveScripted answers with a test's canned answer: optional delay, then headers, then the body,
// a stall after the headers, or half the body and a dropped connection.
func (p *Peer) serveScripted(w http.ResponseWriter, r *http.Request, a RouteAnswer) {
	if a.DelayMs > 0 {
		select {
		case <-time.After(time.Duration(a.DelayMs) * time.Millisecond):
		case <-r.Context().Done():
			return
		case <-p.quit:
			return
		}
	}
	status := a.Status
	if status == 0 {
		status = http.StatusOK
	}
	contentType := a.ContentType
	if contentType == "" {
		contentType = "application/json"
	}
	w.Header().Set("Content-Type", contentType)
	for k, v := range a.Headers {
		w.Header().Set(k, v)
	}
	w.Header().Set("Content-Length", strconv.Itoa(len(a.Body)))
	w.WriteHeader(status)
	flusher, _ := w.(http.Flusher)
	switch {
	case a.StallAfterHeaders:
		if flusher != nil {
			flusher.Flush()
		}
		var limit <-chan time.Time
		if a.StallMs > 0 {
			limit = time.After(time.Duration(a.StallMs) * time.Millisecond)
		}
		select {
		case <-r.Context().Done():
		case <-p.quit:
		case <-limit:
			io.WriteString(w, a.Body)
		}
	case a.CloseMidBody:
		io.WriteString(w, a.Body[:len(a.Body)/2])
		if flusher != nil {
			flusher.Flush()
		}
		if hj, ok := w.(http.Hijacker); ok {
			if conn, _, err := hj.Hijack(); err == nil {
				conn.Close()
			}
		}
	default:
		io.WriteString(w, a.Body)
	}
}
