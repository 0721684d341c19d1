// Demo mode: a steady flow of alerts, news, news contexts and pattern signals to every connected client.
package main

import (
	"math/rand"
	"time"
)

type DemoConfig struct {
	Enabled      bool
	AlertRate    float64       // alerts per second
	NewsEvery    time.Duration // one article, and a news context on the alert stream
	PatternEvery time.Duration
	PingEvery    time.Duration // application-level Ping on every stream
}

var statusConnected = []byte(`{"type":"Status","data":{"connected":true}}`)

// sample renders one generated message of the stream's own kind, for the "sample" action.
func (p *Peer) sample(stream string) []byte {
	now := time.Now()
	switch stream {
	case "patterns":
		return envelope("Pattern", patternOf(demoCompanies[rand.Intn(len(demoCompanies))].Symbol, rand.Float64(), now))
	case "news":
		return envelope("Article", streamArticle(p.market.newNews(now)))
	}
	return envelope("Alert", alertRowOf(p.market.newAlert(now)))
}

// setDemoGreeting makes every new stream session start with a connected Status. It runs before
// the peer reports itself ready, so no client can connect before it.
func (p *Peer) setDemoGreeting() {
	for _, h := range p.hubs.all() {
		h.mu.Lock()
		h.greeting = statusConnected
		h.mu.Unlock()
	}
}

func (p *Peer) runDemo(cfg DemoConfig) {
	alertEvery := time.Second
	if cfg.AlertRate > 0 {
		alertEvery = time.Duration(float64(time.Second) / cfg.AlertRate)
	}
	alerts := time.NewTicker(alertEvery)
	news := time.NewTicker(cfg.NewsEvery)
	patterns := time.NewTicker(cfg.PatternEvery)
	pings := time.NewTicker(cfg.PingEvery)
	defer alerts.Stop()
	defer news.Stop()
	defer patterns.Stop()
	defer pings.Stop()
	rng := rand.New(rand.NewSource(time.Now().UnixNano()))
	for {
		select {
		case <-p.quit:
			return
		case now := <-alerts.C:
			if cfg.AlertRate <= 0 {
				continue
			}
			msg := envelope("Alert", alertRowOf(p.market.newAlert(now)))
			p.hubs.Alerts.broadcast(msg)
			p.hubs.Quic.broadcast(msg)
		case now := <-news.C:
			n := p.market.newNews(now)
			p.hubs.News.broadcast(envelope("Article", streamArticle(n)))
			ctx := envelope("NewsContext", newsContextOf(n, now))
			p.hubs.Alerts.broadcast(ctx)
			p.hubs.Quic.broadcast(ctx)
		case now := <-patterns.C:
			symbol := demoCompanies[rng.Intn(len(demoCompanies))].Symbol
			p.hubs.Patterns.broadcast(envelope("Pattern", patternOf(symbol, rng.Float64(), now)))
		case <-pings.C:
			ping := envelope("Ping", nil)
			for _, h := range p.hubs.all() {
				h.broadcast(ping)
			}
		}
	}
}
