// Bulk alert sending for latency and throughput runs: each alert carries its send time.
package main

import (
	"encoding/json"
	"strconv"
	"time"
)

// LoadGenerator renders numbered alerts from one pre-serialised template, so that
// sending stays far cheaper than the client's reading of each message.
type LoadGenerator struct {
	tail []byte // the alert's keys after "timestamp", closing both objects
}

func newLoadGenerator() *LoadGenerator {
	row := alertRowOf(AlertRecord{
		ID: "load", Symbol: "LOAD", Type: 0, Time: time.Unix(0, 0), Price: 4.2, MovePercent: 3.5,
		Volume: 1_250_000, VolumeRatio: 4.2, Tier: "A", Rec: "TAKE", Confidence: 0.8, VwapDist: 1.5, BreakCount: 2,
	})
	row.Details = "load"
	body, err := json.Marshal(row)
	if err != nil {
		panic(err)
	}
	// body starts with {"timestamp":"1970-01-01T00:00:00Z", ; keep what follows the first comma.
	for i, c := range body {
		if c == ',' {
			return &LoadGenerator{tail: append(body[i:], '}')}
		}
	}
	panic("alert row without keys")
}

// message is {"type":"Alert","data":{"sent_at_ns":N,"load_seq":S,"timestamp":"<send time>",...}}.
func (g *LoadGenerator) message(seq int, now time.Time) []byte {
	buf := make([]byte, 0, len(g.tail)+128)
	buf = append(buf, `{"type":"Alert","data":{"sent_at_ns":`...)
	buf = strconv.AppendInt(buf, now.UnixNano(), 10)
	buf = append(buf, `,"load_seq":`...)
	buf = strconv.AppendInt(buf, int64(seq), 10)
	buf = append(buf, `,"timestamp":"`...)
	buf = now.UTC().AppendFormat(buf, "2006-01-02T15:04:05.000000000Z07:00")
	buf = append(buf, '"')
	return append(buf, g.tail...)
}

// runLoad sends a.Count alerts, at a.Rate per second or as fast as the transport takes them when Rate is 0.
// It returns true when the session should end (a send failed or the peer is stopping).
func runLoad(a Action, quit <-chan struct{}, send func(seq int, now time.Time) bool) bool {
	start := time.Now()
	for i := 0; i < a.Count; i++ {
		if a.Rate > 0 {
			due := start.Add(time.Duration(int64(i) * int64(time.Second) / int64(a.Rate)))
			if wait := time.Until(due); wait > time.Millisecond {
				select {
				case <-time.After(wait):
				case <-quit:
					return true
				}
			}
		}
		if !send(i, time.Now()) {
			return true
		}
	}
	return false
}
