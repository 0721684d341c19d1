// Checks every API route on the plain and TLS ports, the request log and the scripted route answers.
package main

import (
	"encoding/json"
	"errors"
	"io"
	"net/http"
	"strings"
	"testing"
	"time"
)

func decodeJSON(t testing.TB, body []byte, v any) {
	t.Helper()
	if err := json.Unmarshal(body, v); err != nil {
		t.Fatalf("answer is not the expected JSON: %v\n%s", err, body)
	}
}

func TestPeerAnswersEveryRoute(t *testing.T) {
	p := startPeer(t)
	type check func(t *testing.T, body []byte)
	hasKeys := func(keys ...string) func(t *testing.T, obj map[string]any) {
		return func(t *testing.T, obj map[string]any) {
			for _, k := range keys {
				if _, ok := obj[k]; !ok {
					t.Errorf("answer lacks %q: %v", k, obj)
				}
			}
		}
	}
	array := func(min int, keys ...string) check {
		return func(t *testing.T, body []byte) {
			var list []map[string]any
			decodeJSON(t, body, &list)
			if len(list) < min {
				t.Fatalf("want at least %d elements, got %d", min, len(list))
			}
			for _, e := range list {
				hasKeys(keys...)(t, e)
			}
		}
	}
	object := func(keys ...string) check {
		return func(t *testing.T, body []byte) {
			var obj map[string]any
			decodeJSON(t, body, &obj)
			hasKeys(keys...)(t, obj)
		}
	}
	var recent []map[string]any
	resp, err := http.Get(p.baseURL(false) + "/api/news/recent?limit=1")
	if err != nil {
		t.Fatal(err)
	}
	body, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	decodeJSON(t, body, &recent)
	if len(recent) != 1 {
		t.Fatalf("news/recent?limit=1 gave %d articles", len(recent))
	}
	articleID := recent[0]["article_id"].(string)

	cases := []struct {
		method, path, body string
		status             int
		check              check
	}{
		{"GET", "/api/alerts/recent?limit=5", "", 200, array(5, "alert_id", "symbol", "alert_type", "timestamp", "price", "volume", "volume_ratio", "percent_move", "quality_tier")},
		{"GET", "/api/alerts/recent?limit=0", "", 200, array(0)},
		{"GET", "/api/news/recent?limit=3", "", 200, array(3, "article_id", "source", "symbols", "headline", "timestamp", "_has_content")},
		{"GET", "/api/news?symbols=NVBT,QLMN&limit=4", "", 200, array(1, "article_id", "symbols")},
		{"GET", "/api/news/" + articleID, "", 200, object("article_id", "source", "symbols", "headline", "summary", "content", "url", "author", "timestamp", "has_content")},
		{"GET", "/api/news/no-such-article", "", 404, nil},
		{"GET", "/api/symbols/NVBT/news?page=1&per_page=2", "", 200, object("page", "pages", "total", "articles")},
		{"GET", "/api/symbols/NVBT/alerts?page=2&per_page=3", "", 200, object("page", "pages", "total", "alerts")},
		{"GET", "/api/symbols/NVBT/profile", "", 200, object("company_name", "sector", "industry", "country", "is_etf", "float_shares", "total_alerts", "total_news")},
		{"GET", "/api/symbols/ZZZQ/profile", "", 200, object("company_name", "total_alerts")},
		{"GET", "/api/candles/NVBT?timeframe=1m&limit=120", "", 200, array(120, "ts", "open", "high", "low", "close", "volume")},
		{"GET", "/api/candles/NVBT?timeframe=D&limit=3", "", 200, array(3, "ts", "close")},
		{"GET", "/api/candles/NVBT?timeframe=7x&limit=3", "", 400, nil},
		{"POST", "/api/watchlist/symbols/patterns", `{"symbols":["abc"]}`, 200, object("symbols")},
		{"DELETE", "/api/watchlist/symbols/patterns", `{"symbols":["abc"]}`, 200, object("symbols")},
		{"POST", "/api/watchlist/symbols/patterns", `{"symbols":"abc"}`, 422, nil},
		{"GET", "/api/nothing-here", "", 404, nil},
	}
	for _, secure := range []bool{false, true} {
		client := p.httpClient(15 * time.Second)
		for _, c := range cases {
			name := c.method + " " + c.path
			if secure {
				name = "tls " + name
			}
			t.Run(name, func(t *testing.T) {
				req, _ := http.NewRequest(c.method, p.baseURL(secure)+c.path, strings.NewReader(c.body))
				req.Header.Set("X-API-Key", "key-1")
				resp, err := client.Do(req)
				if err != nil {
					t.Fatal(err)
				}
				body, _ := io.ReadAll(resp.Body)
				resp.Body.Close()
				if resp.StatusCode != c.status {
					t.Fatalf("status %d, want %d: %s", resp.StatusCode, c.status, body)
				}
				if c.check != nil {
					c.check(t, body)
				}
			})
		}
	}

	t.Run("paged alert history is consistent", func(t *testing.T) {
		var first, second map[string]any
		for page, out := range map[string]*map[string]any{"1": &first, "2": &second} {
			resp, err := http.Get(p.baseURL(false) + "/api/symbols/NVBT/alerts?page=" + page + "&per_page=5")
			if err != nil {
				t.Fatal(err)
			}
			body, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			decodeJSON(t, body, out)
		}
		a1, a2 := first["alerts"].([]any), second["alerts"].([]any)
		if len(a1) != 5 || len(a2) == 0 || first["total"] != second["total"] {
			t.Fatalf("pages do not fit: %v / %v", first, second)
		}
		if a1[4].(map[string]any)["timestamp"].(string) < a2[0].(map[string]any)["timestamp"].(string) {
			t.Fatal("page 2 holds newer alerts than page 1")
		}
	})

	t.Run("request log keeps the exact request target", func(t *testing.T) {
		resp, err := http.Get(p.baseURL(false) + "/api/symbols/A%2FB/news?page=1&per_page=50")
		if err != nil {
			t.Fatal(err)
		}
		resp.Body.Close()
		e := p.waitForLog(t, "escaped symbol", func(e LogEntry) bool { return strings.Contains(e.Target, "A%2FB") })
		if e.Target != "/api/symbols/A%2FB/news?page=1&per_page=50" || e.Proto != "HTTP/1.1" || e.APIKey != nil {
			t.Fatalf("logged %+v", e)
		}
	})
	t.Run("request log holds method, path, key header and body", func(t *testing.T) {
		e := p.waitForLog(t, "watchlist POST over TLS", func(e LogEntry) bool {
			return e.Transport == "https" && e.Method == "POST" && e.Path == "/api/watchlist/symbols/patterns"
		})
		if deref(e.APIKey) != "key-1" || deref(e.Body) != `{"symbols":["abc"]}` {
			t.Fatalf("logged key %q body %q", deref(e.APIKey), deref(e.Body))
		}
	})
}

func TestScriptedRouteAnswers(t *testing.T) {
	p := startPeer(t)
	get := func(path string, timeout time.Duration) (*http.Response, []byte, error) {
		resp, err := p.httpClient(timeout).Get(p.baseURL(false) + path)
		if err != nil {
			return nil, nil, err
		}
		defer resp.Body.Close()
		body, err := io.ReadAll(resp.Body)
		return resp, body, err
	}

	t.Run("status and body, used count times", func(t *testing.T) {
		p.control(t, "POST", "/control/route", RouteAnswer{Method: "GET", Path: "/api/alerts/recent", Status: 409, Body: "busy", ContentType: "text/plain", Count: 1})
		resp, body, err := get("/api/alerts/recent?limit=2", time.Second)
		if err != nil || resp.StatusCode != 409 || string(body) != "busy" {
			t.Fatalf("first answer: %v %v %q", err, resp, body)
		}
		resp, _, err = get("/api/alerts/recent?limit=2", time.Second)
		if err != nil || resp.StatusCode != 200 {
			t.Fatalf("second answer should be the normal one: %v %v", err, resp)
		}
	})
	t.Run("prefix match and delay", func(t *testing.T) {
		p.control(t, "POST", "/control/route", RouteAnswer{Path: "/api/candles/*", Body: "null", DelayMs: 300, Count: 1})
		start := time.Now()
		resp, body, err := get("/api/candles/ABC?timeframe=5s&limit=1", 2*time.Second)
		if err != nil || resp.StatusCode != 200 || string(body) != "null" {
			t.Fatalf("%v %v %q", err, resp, body)
		}
		if elapsed := time.Since(start); elapsed < 300*time.Millisecond {
			t.Fatalf("answered after %v, before the 300 ms delay", elapsed)
		}
	})
	t.Run("stall after headers", func(t *testing.T) {
		p.control(t, "POST", "/control/route", RouteAnswer{Path: "/api/symbols/ABC/profile", Body: `{"a":1}`, StallAfterHeaders: true, Count: 1})
		client := p.httpClient(0)
		resp, err := client.Get(p.baseURL(false) + "/api/symbols/ABC/profile")
		if err != nil {
			t.Fatalf("headers should arrive: %v", err)
		}
		defer resp.Body.Close()
		got := make(chan error, 1)
		go func() { _, err := io.ReadAll(resp.Body); got <- err }()
		select {
		case err := <-got:
			t.Fatalf("body ended although the peer stalls: %v", err)
		case <-time.After(400 * time.Millisecond):
		}
	})
	t.Run("close mid-body", func(t *testing.T) {
		p.control(t, "POST", "/control/route", RouteAnswer{Path: "/api/news/recent", Body: `[{"article_id":"x","more":"padding"}]`, CloseMidBody: true, Count: 1})
		resp, body, err := get("/api/news/recent", 2*time.Second)
		if resp == nil || resp.StatusCode != 200 {
			t.Fatalf("headers should arrive with 200: %v", err)
		}
		if !errors.Is(err, io.ErrUnexpectedEOF) {
			t.Fatalf("want a cut-off body, got err %v and %q", err, body)
		}
	})
	t.Run("api key required when configured", func(t *testing.T) {
		p.control(t, "POST", "/control/api-key", map[string]string{"api_key": "sekrit"})
		defer p.control(t, "POST", "/control/api-key", map[string]string{"api_key": ""})
		resp, _, err := get("/api/alerts/recent", time.Second)
		if err != nil || resp.StatusCode != 401 {
			t.Fatalf("want 401 without the key: %v %v", err, resp)
		}
	})
}
