// Made-up market the peer answers from: companies, moving prices, candles, and the alert and news history.
package main

import (
	"fmt"
	"hash/fnv"
	"math"
	"math/rand"
	"sort"
	"strings"
	"sync"
	"time"
)

type Company struct {
	Symbol, Name, Sector, Industry, Country string
	IsETF                                   bool
	Float, SharesOut, Shortable             int64
	BasePrice                               float64
	ReverseSplit                            string
	ReverseSplitRatio                       int
}

// demoCompanies are fictional; any other symbol gets a company derived from its name.
var demoCompanies = []Company{
	{"NVBT", "Novabright Therapeutics Inc.", "Healthcare", "Biotechnology", "US", false, 15_300_000, 22_000_000, 9_000_000, 3.42, "2023-06-12T00:00:00Z", 10},
	{"QLMN", "Quillman Robotics Corp.", "Technology", "Industrial Automation", "US", false, 48_000_000, 61_000_000, 30_000_000, 7.85, "", 0},
	{"HRZN", "Horizon Lattice Ltd.", "Technology", "Semiconductors", "IL", false, 120_000_000, 140_000_000, 90_000_000, 18.20, "", 0},
	{"CRVX", "Corvex Energy Partners", "Energy", "Oil & Gas E&P", "CA", false, 8_700_000, 12_500_000, 2_000_000, 1.12, "2024-01-08T00:00:00Z", 20},
	{"BLMQ", "Bloomquay Foods Inc.", "Consumer Defensive", "Packaged Foods", "US", false, 33_000_000, 35_000_000, 20_000_000, 11.60, "", 0},
	{"TRSL", "Tessaline Mobility Inc.", "Consumer Cyclical", "Auto Parts", "CN", false, 5_400_000, 9_900_000, 1_000_000, 2.07, "", 0},
	{"ARQD", "Arquid Data Systems", "Technology", "Software - Infrastructure", "US", false, 210_000_000, 230_000_000, 150_000_000, 42.15, "", 0},
	{"MSTN", "Milestone Mining Co.", "Basic Materials", "Gold", "AU", false, 77_000_000, 80_000_000, 50_000_000, 0.86, "2022-11-30T00:00:00Z", 15},
	{"PLXR", "Pelixar Pharmaceuticals", "Healthcare", "Drug Manufacturers", "GB", false, 26_000_000, 30_000_000, 12_000_000, 5.55, "", 0},
	{"VRDN", "Verdanta Solar Holdings", "Utilities", "Renewable Utilities", "US", false, 64_000_000, 70_000_000, 40_000_000, 9.30, "", 0},
	{"KYTE", "Kyte Aerial Logistics", "Industrials", "Airports & Air Services", "US", false, 3_900_000, 6_100_000, 500_000, 4.48, "", 0},
	{"OMNX", "Omnix Retail Group", "Consumer Cyclical", "Internet Retail", "SG", false, 95_000_000, 101_000_000, 70_000_000, 27.40, "", 0},
	{"GSPY", "Gridspan Broad Market ETF", "Financial", "Exchange Traded Fund", "US", true, 0, 400_000_000, 300_000_000, 96.10, "", 0},
	{"FLUX", "Fluxion Quantum Labs", "Technology", "Computer Hardware", "US", false, 11_200_000, 18_000_000, 4_000_000, 6.66, "", 0},
}

var companyIndex = func() map[string]Company {
	m := map[string]Company{}
	for _, c := range demoCompanies {
		m[c.Symbol] = c
	}
	return m
}()

func hash64(parts ...string) uint64 {
	h := fnv.New64a()
	for _, p := range parts {
		h.Write([]byte(p))
		h.Write([]byte{0})
	}
	return h.Sum64()
}

// unit maps a hash to [0, 1).
func unit(h uint64) float64 { return float64(h>>11) / float64(1<<53) }

func companyFor(symbol string) Company {
	if c, ok := companyIndex[symbol]; ok {
		return c
	}
	h := hash64("company", symbol)
	sectors := []string{"Technology", "Healthcare", "Energy", "Industrials", "Financial"}
	return Company{
		Symbol: symbol, Name: symbol + " Holdings Inc.", Sector: sectors[h%uint64(len(sectors))],
		Industry: "Diversified", Country: "US",
		Float: int64(1_000_000 + h%90_000_000), SharesOut: int64(2_000_000 + h%120_000_000), Shortable: int64(h % 5_000_000),
		BasePrice: 1 + 60*unit(h>>7),
	}
}

// priceAt is a smooth, deterministic price path: slow drift, an intraday wave and a little noise per 5 seconds.
func priceAt(symbol string, t time.Time) float64 {
	c := companyFor(symbol)
	phase := 2 * math.Pi * unit(hash64("phase", symbol))
	sec := float64(t.Unix()) + float64(t.Nanosecond())/1e9
	slow := 0.08 * math.Sin(2*math.Pi*sec/(9*86400)+phase)
	wave := 0.03 * math.Sin(2*math.Pi*sec/1800+phase)
	ripple := 0.01 * math.Sin(2*math.Pi*sec/173+2*phase)
	noise := 0.004 * (unit(hash64("noise", symbol, fmt.Sprint(t.Unix()/5))) - 0.5)
	p := c.BasePrice * (1 + slow + wave + ripple + noise)
	return math.Round(p*10000) / 10000
}

func timeframeSeconds(tf string) (int64, bool) {
	switch tf {
	case "5s":
		return 5, true
	case "1m":
		return 60, true
	case "5m":
		return 300, true
	case "1h":
		return 3600, true
	case "D", "1d":
		return 86400, true
	}
	return 0, false
}

// candles returns limit bars, newest first; the newest bar is still forming, so its close follows the live price.
func candles(symbol string, tfSec int64, limit int, now time.Time) []map[string]any {
	if limit <= 0 {
		return []map[string]any{}
	}
	out := make([]map[string]any, 0, limit)
	bucket := now.Unix() / tfSec * tfSec
	for i := 0; i < limit; i++ {
		start := time.Unix(bucket-int64(i)*tfSec, 0).UTC()
		end := start.Add(time.Duration(tfSec) * time.Second)
		if end.After(now) {
			end = now
		}
		open, closeP := priceAt(symbol, start), priceAt(symbol, end)
		high, low := math.Max(open, closeP), math.Min(open, closeP)
		for k := 1; k < 4; k++ {
			p := priceAt(symbol, start.Add(time.Duration(int64(k)*tfSec)*time.Second/4))
			high, low = math.Max(high, p), math.Min(low, p)
		}
		wick := 1 + 0.002*unit(hash64("wick", symbol, start.String()))
		vol := int64(float64(tfSec) * (200 + 1800*unit(hash64("vol", symbol, start.String()))))
		out = append(out, map[string]any{
			"ts": start.Format(time.RFC3339), "open": open, "high": round4(high * wick), "low": round4(low / wick),
			"close": closeP, "volume": vol,
		})
	}
	return out
}

func round4(v float64) float64 { return math.Round(v*10000) / 10000 }

var alertTypes = []struct{ wire, display, code string }{
	{"hod_break", "HOD Break", "H"}, {"lod_break", "LOD Break", "L"}, {"volume_acceleration", "Volume Accel", "V"},
	{"top_reversal", "Top Reversal", "T"}, {"bottom_reversal", "Bottom Reversal", "B"}, {"squeeze", "Squeeze", "S"},
	{"micro_squeeze", "Micro Squeeze", "M"}, {"open_momentum", "Open Momentum", "O"}, {"fade_entry", "Fade Entry", "F"},
	{"hod_reversal", "HOD Reversal", "R"}, {"lod_bounce", "LOD Bounce", "D"},
}

type AlertRecord struct {
	ID          string
	Symbol      string
	Type        int
	Time        time.Time
	Price       float64
	MovePercent float64
	Volume      int64
	VolumeRatio float64
	Tier        string
	Rec         string
	Confidence  float64
	VwapDist    float64
	BreakCount  uint32
}

type NewsRecord struct {
	ID, Source, Headline, Summary, URL, Author, Content string
	Symbols                                             []string
	Time                                                time.Time
}

// Market keeps the history that the HTTP routes page through; the demo adds to it as it streams.
type Market struct {
	mu        sync.Mutex
	rng       *rand.Rand
	alerts    []AlertRecord // oldest first
	news      []NewsRecord  // oldest first
	nextAlert int64
	nextNews  int64
	watchlist map[string]bool
}

const (
	maxAlertHistory = 5000
	maxNewsHistory  = 2000
)

// newMarket seeds a few hours of history so that every route has something to page through from the start.
func newMarket(now time.Time, seed int64) *Market {
	m := &Market{rng: rand.New(rand.NewSource(seed)), watchlist: map[string]bool{}}
	for i := 0; i < 300; i++ {
		m.addAlertLocked(now.Add(-time.Duration(300-i) * 37 * time.Second))
	}
	for i := 0; i < 120; i++ {
		m.addNewsLocked(now.Add(-time.Duration(120-i) * 97 * time.Second))
	}
	return m
}

func (m *Market) newAlert(t time.Time) AlertRecord {
	m.mu.Lock()
	defer m.mu.Unlock()
	return m.addAlertLocked(t)
}

func (m *Market) addAlertLocked(t time.Time) AlertRecord {
	r := m.rng
	m.nextAlert++
	c := demoCompanies[r.Intn(len(demoCompanies))]
	tier := "C"
	switch x := r.Float64(); {
	case x < 0.2:
		tier = "A"
	case x < 0.55:
		tier = "B"
	}
	rec := map[string]string{"A": "TAKE", "B": "CAUTION", "C": "PASS"}[tier]
	a := AlertRecord{
		ID: fmt.Sprintf("al-%06d", m.nextAlert), Symbol: c.Symbol, Type: r.Intn(len(alertTypes)), Time: t,
		Price: priceAt(c.Symbol, t), MovePercent: round4(-8 + 23*r.Float64()), Volume: int64(100_000 + r.Intn(20_000_000)),
		VolumeRatio: round4(1 + 11*r.Float64()), Tier: tier, Rec: rec, Confidence: round4(0.3 + 0.65*r.Float64()),
		VwapDist: round4(-5 + 10*r.Float64()), BreakCount: uint32(1 + r.Intn(6)),
	}
	m.alerts = append(m.alerts, a)
	if len(m.alerts) > maxAlertHistory {
		m.alerts = m.alerts[len(m.alerts)-maxAlertHistory:]
	}
	return a
}

var newsSources = []string{"benzinga", "globenewswire", "businesswire", "prnewswire"}
var newsTemplates = []string{
	"%s announces pricing of public offering", "%s receives FDA clearance for lead candidate",
	"%s reports record quarterly revenue", "%s enters strategic partnership", "%s shares halted pending news",
	"%s beats earnings expectations", "%s announces share buyback program",
}

func (m *Market) newNews(t time.Time) NewsRecord {
	m.mu.Lock()
	defer m.mu.Unlock()
	return m.addNewsLocked(t)
}

func (m *Market) addNewsLocked(t time.Time) NewsRecord {
	r := m.rng
	m.nextNews++
	c := demoCompanies[r.Intn(len(demoCompanies))]
	symbols := []string{c.Symbol}
	if r.Intn(4) == 0 {
		symbols = append(symbols, demoCompanies[r.Intn(len(demoCompanies))].Symbol)
	}
	headline := fmt.Sprintf(newsTemplates[r.Intn(len(newsTemplates))], c.Name)
	n := NewsRecord{
		ID: fmt.Sprintf("nw-%06d", m.nextNews), Source: newsSources[r.Intn(len(newsSources))], Symbols: symbols,
		Headline: headline, Summary: "Summary: " + headline + ".", URL: fmt.Sprintf("https://news.example.com/%d", m.nextNews),
		Author: "Staff Writer", Time: t,
		Content: fmt.Sprintf("<p>%s.</p><p>The company said the move supports its growth plans. <b>Shares of %s</b> moved in early trading.</p>", headline, c.Symbol),
	}
	if r.Intn(5) == 0 {
		n.Summary, n.Author = "", ""
	}
	m.news = append(m.news, n)
	if len(m.news) > maxNewsHistory {
		m.news = m.news[len(m.news)-maxNewsHistory:]
	}
	return n
}

// recentAlerts returns up to limit alerts, newest first.
func (m *Market) recentAlerts(limit int) []AlertRecord {
	m.mu.Lock()
	defer m.mu.Unlock()
	return newestFirst(m.alerts, limit, func(AlertRecord) bool { return true })
}

func (m *Market) symbolAlerts(symbol string) []AlertRecord {
	m.mu.Lock()
	defer m.mu.Unlock()
	return newestFirst(m.alerts, -1, func(a AlertRecord) bool { return a.Symbol == symbol })
}

func (m *Market) recentNews(limit int, symbols []string) []NewsRecord {
	want := map[string]bool{}
	for _, s := range symbols {
		want[strings.ToUpper(s)] = true
	}
	m.mu.Lock()
	defer m.mu.Unlock()
	return newestFirst(m.news, limit, func(n NewsRecord) bool {
		if len(want) == 0 {
			return true
		}
		for _, s := range n.Symbols {
			if want[s] {
				return true
			}
		}
		return false
	})
}

func (m *Market) article(id string) (NewsRecord, bool) {
	m.mu.Lock()
	defer m.mu.Unlock()
	for _, n := range m.news {
		if n.ID == id {
			return n, true
		}
	}
	return NewsRecord{}, false
}

func (m *Market) updateWatchlist(symbols []string, add bool) []string {
	m.mu.Lock()
	defer m.mu.Unlock()
	for _, s := range symbols {
		if add {
			m.watchlist[s] = true
		} else {
			delete(m.watchlist, s)
		}
	}
	out := make([]string, 0, len(m.watchlist))
	for s := range m.watchlist {
		out = append(out, s)
	}
	sort.Strings(out)
	return out
}

// newestFirst walks a history backwards; limit < 0 means no limit.
func newestFirst[T any](items []T, limit int, keep func(T) bool) []T {
	out := []T{}
	for i := len(items) - 1; i >= 0 && (limit < 0 || len(out) < limit); i-- {
		if keep(items[i]) {
			out = append(out, items[i])
		}
	}
	return out
}
