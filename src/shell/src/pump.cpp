/*
 * Gathers bursts of stream text and state changes into fewer events for the sink, and passes
 * desktop notifications on. Deltas and changed domains wait in lists until `tick` finds their
 * deadline passed; `next_deadline` tells the caller when that is due. No method locks, so calls
 * must not overlap.
 */
#include "shell/pump.hpp"

#include <algorithm>

#include "base/json_write.hpp"
#include "base/log.hpp"

namespace strovant::shell {

std::string text_delta_json(std::string_view request_id, std::string_view delta) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().field("kind", "text_delta").field("request_id", request_id).field("delta", delta).end_object();
  return out;
}

void EventPump::text_delta(std::string_view request_id, std::string_view delta, runtime::Instant now) {
  auto entry = std::find_if(pending_text_.begin(), pending_text_.end(),
                            [&](const auto& e) { return e.first == request_id; });
  // Deltas join per request: a "He", b "x", a "llo" go out as a "Hello", then b "x".
  if (entry != pending_text_.end()) {
    entry->second += delta;
  } else {
    pending_text_.emplace_back(std::string(request_id), std::string(delta));
  }
  // The first delta sets the deadline and later ones leave it, so a steady stream cannot put off
  // the flush.
  if (!text_deadline_) text_deadline_ = now + kTextWindow;
}

void EventPump::ai_event(std::string json) {
  // Waiting text goes first, or this event would overtake deltas that came before it.
  if (!pending_text_.empty()) flush_text();
  sink_.emit(kAiStreamEvent, std::move(json));
}

void EventPump::state_changed(std::string_view domain, runtime::Instant now) {
  if (std::find(dirty_domains_.begin(), dirty_domains_.end(), domain) == dirty_domains_.end()) {
    dirty_domains_.emplace_back(domain);
  }
  if (!domain_deadline_) domain_deadline_ = now + kDomainWindow;
}

void EventPump::notification(const std::string& title, const std::string& body) {
  if (auto shown = notifier_.show(title, body); !shown) base::log_line("Strovant desktop notification: {}", shown.error());
  if (!window_ || !window_->exists()) return;
  // A failed focus query counts as not focused, so attention is still requested.
  if (auto focused = window_->is_focused(); focused && *focused) return;
  if (auto st = window_->request_attention(); !st) base::log_line("Strovant window attention: {}", st.error());
}

void EventPump::tick(runtime::Instant now) {
  if (text_deadline_ && now >= *text_deadline_) flush_text();
  if (domain_deadline_ && now >= *domain_deadline_) flush_domains();
}

void EventPump::close() {
  flush_text();
  flush_domains();
}

std::optional<runtime::Instant> EventPump::next_deadline() const {
  if (text_deadline_ && domain_deadline_) return std::min(*text_deadline_, *domain_deadline_);
  return text_deadline_ ? text_deadline_ : domain_deadline_;
}

void EventPump::flush_text() {
  text_deadline_.reset();
  // The list is emptied before emitting, so an entry added meanwhile would start a new batch.
  auto entries = std::move(pending_text_);
  pending_text_.clear();
  for (const auto& [id, text] : entries) sink_.emit(kAiStreamEvent, text_delta_json(id, text));
}

void EventPump::flush_domains() {
  domain_deadline_.reset();
  auto domains = std::move(dirty_domains_);
  dirty_domains_.clear();
  for (const auto& d : domains) sink_.emit(kStateChangedEvent, base::to_json(d));
}

}  // namespace strovant::shell
