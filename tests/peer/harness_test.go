// Test harness: starts the built peer binary, reads its KEY=value lines, talks to its control port.
package main

import (
	"bufio"
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
	"time"
)

type runningPeer struct {
	cmd    *exec.Cmd
	values map[string]string
	roots  *x509.CertPool
}

// startPeer runs the binary named by PEER_BINARY (the CMake build output) with extra flags.
func startPeer(t testing.TB, args ...string) *runningPeer {
	t.Helper()
	binary := os.Getenv("PEER_BINARY")
	if binary == "" {
		t.Fatal("PEER_BINARY is not set; run through CTest or set it to the built peer")
	}
	cmd := exec.Command(binary, args...)
	cmd.Stderr = os.Stderr
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	p := &runningPeer{cmd: cmd, values: map[string]string{}}
	t.Cleanup(p.stop)

	lines := make(chan string)
	go func() {
		scanner := bufio.NewScanner(stdout)
		for scanner.Scan() {
			lines <- scanner.Text()
		}
		close(lines)
	}()
	deadline := time.After(20 * time.Second)
	for p.values["PEER_READY"] != "1" {
		select {
		case line, open := <-lines:
			if !open {
				t.Fatalf("peer ended before PEER_READY; got %v", p.values)
			}
			key, value, found := strings.Cut(line, "=")
			if !found {
				t.Fatalf("peer printed a line that is not KEY=value: %q", line)
			}
			p.values[key] = value
		case <-deadline:
			t.Fatalf("peer printed no PEER_READY within 10 s; got %v", p.values)
		}
	}
	go func() {
		for range lines {
		}
	}()
	for _, key := range []string{"HTTP_PORT", "HTTPS_PORT", "QUIC_PORT", "CONTROL_PORT", "CA_CERT"} {
		if p.values[key] == "" {
			t.Fatalf("peer did not print %s", key)
		}
	}
	pem, err := os.ReadFile(p.values["CA_CERT"])
	if err != nil {
		t.Fatal(err)
	}
	p.roots = x509.NewCertPool()
	if !p.roots.AppendCertsFromPEM(pem) {
		t.Fatal("CA_CERT holds no certificate")
	}
	return p
}

func (p *runningPeer) stop() {
	p.cmd.Process.Signal(syscall.SIGTERM)
	done := make(chan struct{})
	go func() { p.cmd.Wait(); close(done) }()
	select {
	case <-done:
	case <-time.After(15 * time.Second):
		p.cmd.Process.Kill()
		<-done
	}
}

func (p *runningPeer) tlsConfig(serverName string) *tls.Config {
	return &tls.Config{RootCAs: p.roots, ServerName: serverName}
}

func (p *runningPeer) baseURL(secure bool) string {
	if secure {
		return "https://localhost:" + p.values["HTTPS_PORT"]
	}
	return "http://127.0.0.1:" + p.values["HTTP_PORT"]
}

func (p *runningPeer) httpClient(timeout time.Duration) *http.Client {
	return &http.Client{Timeout: timeout, Transport: &http.Transport{TLSClientConfig: p.tlsConfig("localhost")}}
}

// control sends one request to the control port and fails the test unless it answers 200.
func (p *runningPeer) control(t testing.TB, method, path string, body any) []byte {
	t.Helper()
	var reader io.Reader
	if body != nil {
		encoded, err := json.Marshal(body)
		if err != nil {
			t.Fatal(err)
		}
		reader = bytes.NewReader(encoded)
	}
	req, err := http.NewRequest(method, "http://127.0.0.1:"+p.values["CONTROL_PORT"]+path, reader)
	if err != nil {
		t.Fatal(err)
	}
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	out, _ := io.ReadAll(resp.Body)
	if resp.StatusCode != http.StatusOK {
		t.Fatalf("control %s %s: %d %s", method, path, resp.StatusCode, out)
	}
	return out
}

func (p *runningPeer) clientLog(t testing.TB) []LogEntry {
	t.Helper()
	var entries []LogEntry
	if err := json.Unmarshal(p.control(t, "GET", "/control/log", nil), &entries); err != nil {
		t.Fatal(err)
	}
	return entries
}

// waitForLog polls the client log until an entry satisfies match.
func (p *runningPeer) waitForLog(t testing.TB, what string, match func(LogEntry) bool) LogEntry {
	t.Helper()
	deadline := time.Now().Add(15 * time.Second)
	for {
		for _, e := range p.clientLog(t) {
			if match(e) {
				return e
			}
		}
		if time.Now().After(deadline) {
			t.Fatalf("no client log entry for %s; log: %s", what, dumpLog(p.clientLog(t)))
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func dumpLog(entries []LogEntry) string {
	var sb strings.Builder
	for _, e := range entries {
		encoded, _ := json.Marshal(e)
		fmt.Fprintf(&sb, "\n  %s", encoded)
	}
	return sb.String()
}

func deref(s *string) string {
	if s == nil {
		return "<nil>"
	}
	return *s
}
