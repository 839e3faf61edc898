// One view (a chart, a fact card, a monitor tick) reads the same bars of a level through several readers:
// the markers, the nest strip, the stage lines and the third-sell points each replay or analyse them. While
// a ReadingScope is alive on a thread, the level readers keep what they compute (the observation replay,
// the single-level analysis, the level-chain signals) and answer a request for the same bars with it, so a
// view computes each reading once. Results are exactly those computed afresh: a kept one is reused only for
// bars equal bit for bit. Scopes nest (only the outermost one keeps, and it drops everything at its end);
// outside a scope nothing is kept.
#pragma once

namespace strovant::chan {

class ReadingScope {
 public:
  ReadingScope();
  ~ReadingScope();
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;
};

}  // namespace strovant::chan
