// Test peer entry point: opens the loopback listeners, prints KEY=value lines, serves until SIGTERM or SIGINT.
package main

import (
	"crypto/tls"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"os/signal"
	"syscall"
	"time"

	"github.com/gorilla/websocket"
)

type Peer struct {
	script   *Script
	log      *ClientLog
	hubs     *Hubs
	market   *Market
	upgrader websocket.Upgrader
	quit     chan struct{}
}

// ServeHTTP routes the plain and the TLS API port alike.
func (p *Peer) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	switch r.URL.Path {
	case "/api/ws/alerts":
		p.serveWS(w, r, p.hubs.Alerts)
	case "/api/ws/patterns":
		p.serveWS(w, r, p.hubs.Patterns)
	case "/api/ws/news":
		p.serveWS(w, r, p.hubs.News)
	default:
		p.serveAPI(w, r)
	}
}

func newServer(h http.Handler, cert *tls.Certificate) *http.Server {
	srv := &http.Server{
		Handler:           h,
		ReadHeaderTimeout: 10 * time.Second,
		ErrorLog:          log.New(io.Discard, "", 0),
		// An empty map keeps the TLS port on HTTP/1.1, the protocol the clients speak.
		TLSNextProto: map[string]func(*http.Server, *tls.Conn, http.Handler){},
	}
	if cert != nil {
		srv.TLSConfig = &tls.Config{Certificates: []tls.Certificate{*cert}, MinVersion: tls.VersionTLS12}
	}
	return srv
}

func listenLoopback() (net.Listener, int) {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		log.Fatalf("listen: %v", err)
	}
	return l, l.Addr().(*net.TCPAddr).Port
}

func main() {
	demo := flag.Bool("demo", false, "stream generated alerts, news and patterns to every client")
	alertRate := flag.Float64("alert-rate", 2, "demo alerts per second")
	newsEvery := flag.Duration("news-every", 7*time.Second, "demo: interval between news articles")
	patternEvery := flag.Duration("pattern-every", 5*time.Second, "demo: interval between pattern signals")
	pingEvery := flag.Duration("ping-every", 20*time.Second, "demo: interval between application-level pings")
	apiKey := flag.String("api-key", "", "when set, requests and streams must present this key")
	certDir := flag.String("cert-dir", "", "folder for ca.pem (default: a new temporary folder, removed at exit)")
	seed := flag.Int64("seed", 1, "seed of the generated history")
	flag.Parse()
	log.SetFlags(log.Ltime | log.Lmicroseconds)
	log.SetPrefix("peer: ")

	dir := *certDir
	ownDir := dir == ""
	if ownDir {
		var err error
		if dir, err = os.MkdirTemp("", "tickwatch-peer-"); err != nil {
			log.Fatalf("temporary folder: %v", err)
		}
	}
	cert, caPath, err := makeCertificates(dir)
	if err != nil {
		log.Fatalf("certificates: %v", err)
	}

	p := &Peer{
		script: newScript(*apiKey), log: &ClientLog{}, hubs: newHubs(),
		market: newMarket(time.Now(), *seed), upgrader: newUpgrader(), quit: make(chan struct{}),
	}

	plainListener, plainPort := listenLoopback()
	tlsListener, tlsPort := listenLoopback()
	controlListener, controlPort := listenLoopback()
	quicListener, err := listenQUIC(cert)
	if err != nil {
		log.Fatalf("quic listen: %v", err)
	}
	quicPort := quicListener.Addr().(*net.UDPAddr).Port

	plain, secure, control := newServer(p, nil), newServer(p, &cert), newServer(p.controlHandler(), nil)
	go plain.Serve(plainListener)
	go secure.ServeTLS(tlsListener, "", "")
	go control.Serve(controlListener)
	go p.serveQUIC(quicListener)
	if *demo {
		p.setDemoGreeting()
		go p.runDemo(DemoConfig{Enabled: true, AlertRate: *alertRate, NewsEvery: *newsEvery, PatternEvery: *patternEvery, PingEvery: *pingEvery})
	}

	fmt.Printf("HTTP_PORT=%d\nHTTPS_PORT=%d\nQUIC_PORT=%d\nCONTROL_PORT=%d\nCA_CERT=%s\nPEER_READY=1\n",
		plainPort, tlsPort, quicPort, controlPort, caPath)

	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, syscall.SIGINT)
	<-signals
	close(p.quit)
	quicListener.Close()
	for _, srv := range []*http.Server{plain, secure, control} {
		srv.Close()
	}
	if ownDir {
		os.RemoveAll(dir)
	}
}
