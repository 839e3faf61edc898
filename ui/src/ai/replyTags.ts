// An assistant reply may carry blocks meant for the program rather than the reader: an entry-watch draft,
// a trend projection (both stored by the back end) and one suggested follow-up question. The visible
// text leaves them out; while a reply streams, a tag that has only begun to arrive is cut so that its
// letters never flash on screen.

const ENTRY_WATCH = ['<strovant_entry_watch>', '</strovant_entry_watch>'] as const;
const PROJECTION = ['<strovant_projection>', '</strovant_projection>'] as const;
const FOLLOWUPS = ['<strovant_followups>', '</strovant_followups>'] as const;

export interface ReplyParts {
  visible: string;
  questions: string[];
}

/** Cuts a trailing proper prefix of the tag (longest first), so "…<strov" shows as "…". */
function cutPartialTag(text: string, tag: string): string {
  for (let length = tag.length - 1; length > 0; length -= 1) {
    if (text.endsWith(tag.slice(0, length))) return text.slice(0, text.length - length);
  }
  return text;
}

function removeBlocks(text: string, [open, close]: readonly [string, string], streaming: boolean): string {
  if (!text.includes(open)) return streaming ? cutPartialTag(text, open) : text;
  let rest = text;
  for (let at = rest.indexOf(open); at >= 0; at = rest.indexOf(open)) {
    const end = rest.indexOf(close, at + open.length);
    if (end < 0) {
      rest = rest.slice(0, at);
      break;
    }
    const before = rest.slice(0, at).trim();
    const after = rest.slice(end + close.length).trim();
    rest = before && after ? `${before}\n${after}` : before || after;
  }
  return rest;
}

function parseQuestions(tail: string): string[] {
  const rest = tail.trim();
  if (!rest.endsWith(FOLLOWUPS[1])) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(rest.slice(0, rest.length - FOLLOWUPS[1].length).trim());
  } catch {
    return [];
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return [];
  const keys = Object.keys(parsed);
  const questions = (parsed as { questions?: unknown }).questions;
  if (keys.length !== 1 || keys[0] !== 'questions' || !Array.isArray(questions) || questions.length > 1) return [];
  if (!questions.every((q) => typeof q === 'string' && q.trim() !== '')) return [];
  return questions.map((q: string) => q.trim());
}

export function splitReplyTags(text: string, streaming = false): ReplyParts {
  const cleaned = removeBlocks(removeBlocks(text, ENTRY_WATCH, streaming), PROJECTION, streaming);
  const at = cleaned.lastIndexOf(FOLLOWUPS[0]);
  if (at < 0) return { visible: streaming ? cutPartialTag(cleaned, FOLLOWUPS[0]) : cleaned, questions: [] };
  const visible = cleaned.slice(0, at).trimEnd();
  if (streaming) return { visible, questions: [] };
  return { visible, questions: parseQuestions(cleaned.slice(at + FOLLOWUPS[0].length)) };
}

const NUMERIC_CELL = /^[+-]?[¥￥$]?\d[\d,]*(?:\.\d+)?(?:\s*(?:%|‰|bps|bp|元|万|亿|股|手|倍))?$/i;

/** Whether a table cell holds a number (with sign, currency, thousands commas and one unit allowed). */
export function isNumericCell(text: string): boolean {
  return NUMERIC_CELL.test(text.trim());
}
