// Every alert from the stream client: tier filter, the alert list with its length limit, the
// cache writer's wake-up and the page's "new-alert" and "audio-alert".
#include "app/alert_handler.hpp"

namespace tw::app {

bool tier_kept(std::string_view min_tier, model::AlertTier tier) {
  // Only "a"/"A" and "b"/"B" upper-case to the two thresholds, so ASCII folding gives the
  // same answer as full Unicode upper-casing here.
  if (min_tier == "A" || min_tier == "a") return tier == model::AlertTier::A;
  if (min_tier == "B" || min_tier == "b") return tier != model::AlertTier::C;
  return true;
}

boost::asio::awaitable<void> handle_alert(model::AlertRow alert, AlertHandles handles) {
  bool kept = false;
  std::uint64_t max_alerts = 0;
  bool audio_alerts = false;
  {
    auto settings = co_await handles.settings->read();
    kept = tier_kept(settings->min_tier, alert.tier);
    max_alerts = settings->max_alerts;
    audio_alerts = settings->audio_alerts;
  }
  if (!kept) co_return;

  // Written before the append so the event carries exactly what was stored.
  std::string payload = model::alert_row_to_json(alert);
  const bool tier_a = alert.tier == model::AlertTier::A;
  {
    auto list = co_await handles.alert_list->lock();
    list->push_back(std::move(alert));
    if (list->size() > max_alerts) list->pop_front();
  }
  handles.cache_notify->notify_one();
  if (handles.app) {
    handles.app->emit("new-alert", std::move(payload));
    if (audio_alerts && tier_a) handles.app->emit("audio-alert", "null");
  }
}

}  // namespace tw::app
