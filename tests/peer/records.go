// JSON forms of the server's records: stream messages, API answers, compact number texts.
package main

import (
	"encoding/json"
	"fmt"
	"math"
	"strconv"
	"time"
)

// alertRow is the 44-key alert of the alert stream; the field order is the key order on the wire.
type alertRow struct {
	Timestamp            string   `json:"timestamp"`
	BarTimestamp         *string  `json:"bar_timestamp"`
	Symbol               string   `json:"symbol"`
	AlertType            string   `json:"alert_type"`
	AlertTypeCode        string   `json:"alert_type_code"`
	AlertTypeDisplay     string   `json:"alert_type_display"`
	Price                float64  `json:"price"`
	MoveAmount           float64  `json:"move_amount"`
	MovePercent          float64  `json:"move_percent"`
	Volume               int64    `json:"volume"`
	VolumeDisplay        string   `json:"volume_display"`
	VolumeRatio          float64  `json:"volume_ratio"`
	Tier                 string   `json:"tier"`
	TierDisplay          string   `json:"tier_display"`
	Details              string   `json:"details"`
	Country              *string  `json:"country"`
	FloatDisplay         *string  `json:"float_display"`
	FloatShares          *int64   `json:"float_shares"`
	ShortPercent         *float64 `json:"short_percent"`
	ReverseSplitDate     *string  `json:"reverse_split_date"`
	MarketCapDisplay     *string  `json:"market_cap_display"`
	CompanyName          *string  `json:"company_name"`
	Sector               *string  `json:"sector"`
	Industry             *string  `json:"industry"`
	DataSource           *string  `json:"data_source"`
	Recommendation       string   `json:"recommendation"`
	ConfidenceScore      float64  `json:"confidence_score"`
	HistoricalWinRate    *float64 `json:"historical_win_rate"`
	SampleSize           *int32   `json:"sample_size"`
	Reasoning            []string `json:"reasoning"`
	ReversalSignals      []string `json:"reversal_signals,omitempty"`
	BreakingNewsKeywords []string `json:"breaking_news_keywords,omitempty"`
	HasBreakingNews      bool     `json:"has_breaking_news"`
	NewsSentiment        *float32 `json:"news_sentiment,omitempty"`
	LatestNewsTs         *string  `json:"latest_news_ts,omitempty"`
	NewsHeadline         *string  `json:"news_headline,omitempty"`
	SubscriptionType     *string  `json:"subscription_type,omitempty"`
	BreakCount           *uint32  `json:"break_count,omitempty"`
	AccelerationRatio    *float64 `json:"acceleration_ratio,omitempty"`
	BreakVelocity        *float64 `json:"break_velocity,omitempty"`
	MoveFromClose        *float64 `json:"move_from_close,omitempty"`
	SessionVolume        *int64   `json:"session_volume,omitempty"`
	SessionVolumeDisplay *string  `json:"session_volume_display,omitempty"`
	VwapDistancePct      *float64 `json:"vwap_distance_pct,omitempty"`
}

func ptr[T any](v T) *T { return &v }

func rfc3339(t time.Time) string { return t.UTC().Format(time.RFC3339Nano) }

func alertRowOf(a AlertRecord) alertRow {
	c := companyFor(a.Symbol)
	kind := alertTypes[a.Type]
	bar := a.Time.Truncate(5 * time.Second)
	row := alertRow{
		Timestamp: rfc3339(a.Time), BarTimestamp: ptr(rfc3339(bar)), Symbol: a.Symbol,
		AlertType: kind.wire, AlertTypeCode: kind.code, AlertTypeDisplay: kind.display,
		Price: a.Price, MoveAmount: round4(a.Price * a.MovePercent / 100), MovePercent: a.MovePercent,
		Volume: a.Volume, VolumeDisplay: compactCount(float64(a.Volume)), VolumeRatio: a.VolumeRatio,
		Tier: a.Tier, TierDisplay: a.Tier,
		Details: fmt.Sprintf("%s at %.4g, %+.1f%% on %.1fx volume", kind.display, a.Price, a.MovePercent, a.VolumeRatio),
		Country: ptr(c.Country), CompanyName: ptr(c.Name), Sector: ptr(c.Sector), Industry: ptr(c.Industry),
		DataSource: ptr("live"), Recommendation: a.Rec, ConfidenceScore: a.Confidence,
		Reasoning:  []string{"Volume " + strconv.FormatFloat(a.VolumeRatio, 'f', 1, 64) + "x average", "Tier " + a.Tier + " setup"},
		BreakCount: ptr(a.BreakCount), VwapDistancePct: ptr(a.VwapDist),
		SessionVolume: ptr(a.Volume * 3), SessionVolumeDisplay: ptr(compactCount(float64(a.Volume * 3))),
	}
	if c.Float > 0 {
		row.FloatShares = ptr(c.Float)
		row.FloatDisplay = ptr(compactCount(float64(c.Float)))
	}
	row.MarketCapDisplay = ptr("$" + compactCount(float64(c.SharesOut)*a.Price))
	if c.ReverseSplit != "" {
		row.ReverseSplitDate = ptr(c.ReverseSplit)
	}
	if a.Tier == "A" {
		row.HistoricalWinRate = ptr(0.62)
		row.SampleSize = ptr(int32(148))
	}
	if a.Type == 3 || a.Type == 4 || a.Type == 9 {
		row.ReversalSignals = []string{"wick rejection", "volume divergence"}
	}
	return row
}

// compactCount writes counts the way the alert texts do: 850K, 15.3M, 1.5B.
func compactCount(v float64) string {
	abs := math.Abs(v)
	switch {
	case abs >= 1e9:
		return trimZero(v/1e9) + "B"
	case abs >= 1e6:
		return trimZero(v/1e6) + "M"
	case abs >= 1e3:
		return trimZero(v/1e3) + "K"
	}
	return strconv.FormatFloat(v, 'f', 0, 64)
}

func trimZero(v float64) string {
	s := strconv.FormatFloat(v, 'f', 1, 64)
	if len(s) > 2 && s[len(s)-2:] == ".0" {
		return s[:len(s)-2]
	}
	return s
}

// envelope wraps a payload as {"type":...,"data":...}; a nil payload gives the bare Ping form.
func envelope(kind string, data any) []byte {
	if data == nil {
		return []byte(`{"type":"` + kind + `"}`)
	}
	body, err := json.Marshal(data)
	if err != nil {
		panic(err)
	}
	return append(append([]byte(`{"type":"`+kind+`","data":`), body...), '}')
}

type newsContextArticle struct {
	Provider        string   `json:"provider"`
	ArticleID       string   `json:"article_id"`
	Headline        string   `json:"headline"`
	ArticleTime     string   `json:"article_time"`
	MatchedKeywords []string `json:"matched_keywords"`
}

type newsContext struct {
	Symbol          string               `json:"symbol"`
	Timestamp       string               `json:"timestamp"`
	HasBreakingNews bool                 `json:"has_breaking_news"`
	Articles        []newsContextArticle `json:"articles"`
	LookbackMinutes uint32               `json:"lookback_minutes"`
	Keywords        []string             `json:"keywords"`
	NewsSentiment   *float32             `json:"news_sentiment,omitempty"`
}

func newsContextOf(n NewsRecord, now time.Time) newsContext {
	return newsContext{
		Symbol: n.Symbols[0], Timestamp: rfc3339(now), HasBreakingNews: true,
		Articles: []newsContextArticle{{Provider: n.Source, ArticleID: n.ID, Headline: n.Headline,
			ArticleTime: rfc3339(n.Time), MatchedKeywords: []string{"offering"}}},
		LookbackMinutes: 60, Keywords: []string{"offering"}, NewsSentiment: ptr(float32(0.25)),
	}
}

// streamArticle is the news stream's article; absent texts are null.
func streamArticle(n NewsRecord) map[string]any {
	orNull := func(s string) any {
		if s == "" {
			return nil
		}
		return s
	}
	return map[string]any{
		"article_id": n.ID, "source": n.Source, "symbols": n.Symbols, "headline": n.Headline,
		"summary": orNull(n.Summary), "url": orNull(n.URL), "author": orNull(n.Author),
		"timestamp": rfc3339(n.Time), "created_at": rfc3339(n.Time),
	}
}

// apiArticle is one element of the news list routes; empty texts stay empty strings.
func apiArticle(n NewsRecord) map[string]any {
	return map[string]any{
		"article_id": n.ID, "source": n.Source, "symbols": n.Symbols, "headline": n.Headline,
		"summary": n.Summary, "url": n.URL, "author": n.Author, "timestamp": rfc3339(n.Time), "_has_content": true,
	}
}

func articleWithContent(n NewsRecord) map[string]any {
	return map[string]any{
		"article_id": n.ID, "source": n.Source, "symbols": n.Symbols, "headline": n.Headline,
		"summary": n.Summary, "content": n.Content, "url": n.URL, "author": n.Author,
		"timestamp": rfc3339(n.Time), "has_content": true,
	}
}

func recentAlertOf(a AlertRecord) map[string]any {
	c := companyFor(a.Symbol)
	out := map[string]any{
		"alert_id": a.ID, "symbol": a.Symbol, "alert_type": alertTypes[a.Type].wire, "timestamp": rfc3339(a.Time),
		"price": a.Price, "volume": a.Volume, "volume_ratio": a.VolumeRatio, "percent_move": a.MovePercent,
		"market_cap": math.Round(float64(c.SharesOut) * a.Price), "sector": c.Sector, "industry": c.Industry,
		"country": c.Country, "quality_tier": a.Tier, "recommendation": a.Rec, "confidence": a.Confidence,
		"company_name": c.Name, "data_source": "historical", "vwap_distance_pct": a.VwapDist,
		"break_count": a.BreakCount, "session": "regular",
	}
	if c.Float > 0 {
		out["float_shares"] = c.Float
	}
	return out
}

func symbolAlertEntry(a AlertRecord) map[string]any {
	return map[string]any{
		"alert_id": a.ID, "timestamp": rfc3339(a.Time), "alert_type": alertTypes[a.Type].wire,
		"price": a.Price, "percent_move": a.MovePercent, "quality_tier": a.Tier,
	}
}

func symbolNewsEntry(n NewsRecord) map[string]any {
	return map[string]any{"article_id": n.ID, "timestamp": rfc3339(n.Time), "source": n.Source, "headline": n.Headline}
}

func profileOf(symbol string, alerts []AlertRecord, news []NewsRecord, now time.Time) map[string]any {
	c := companyFor(symbol)
	p := map[string]any{
		"symbol": symbol, "company_name": c.Name, "sector": c.Sector, "industry": c.Industry, "country": c.Country,
		"is_etf": c.IsETF, "shares_outstanding": c.SharesOut, "shortable_shares": c.Shortable,
		"market_cap":   math.Round(float64(c.SharesOut) * priceAt(symbol, now)),
		"total_alerts": len(alerts), "total_news": len(news),
		"float_shares": nil, "last_reverse_split": nil, "last_reverse_split_ratio": nil, "first_alert": nil, "last_alert": nil,
	}
	if c.Float > 0 {
		p["float_shares"] = c.Float
	}
	if c.ReverseSplit != "" {
		p["last_reverse_split"] = c.ReverseSplit
		p["last_reverse_split_ratio"] = c.ReverseSplitRatio
	}
	if len(alerts) > 0 {
		p["last_alert"] = rfc3339(alerts[0].Time)
		p["first_alert"] = rfc3339(alerts[len(alerts)-1].Time)
	}
	return p
}

var patternTypes = []string{"bull_flag_break", "cup_and_handle", "double_bottom", "ascending_triangle", "bear_flag", "vwap_reclaim"}

func patternOf(symbol string, r float64, now time.Time) map[string]any {
	price := priceAt(symbol, now)
	long := r < 0.7
	direction, stop, target := "long", round4(price*0.97), round4(price*1.06)
	if !long {
		direction, stop, target = "short", round4(price*1.03), round4(price*0.94)
	}
	tiers := []string{"A", "B", "C", "fade"}
	return map[string]any{
		"symbol": symbol, "pattern_type": patternTypes[int(r*1000)%len(patternTypes)], "direction": direction,
		"entry_price": price, "stop_loss": stop, "target": target, "tier": tiers[int(r*100)%len(tiers)],
		"confidence": round4(0.4 + 0.5*r), "timestamp": rfc3339(now), "timeframe": "5m", "notes": nil,
	}
}

// pageOf cuts one page (counted from 1) out of a list; out-of-range pages are empty.
func pageOf[T any](items []T, page, perPage int) (slice []T, pages int) {
	if perPage <= 0 {
		return []T{}, 0
	}
	pages = (len(items) + perPage - 1) / perPage
	if page < 1 || page > pages {
		return []T{}, pages
	}
	end := page * perPage
	if end > len(items) {
		end = len(items)
	}
	return items[(page-1)*perPage : end], pages
}
