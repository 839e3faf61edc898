import { useEffect, useRef, useState } from 'react';
import type { FillInstrument } from './fill';

export const SEARCH_QUIET_MS = 140;

/**
 * Searches after 140 ms of quiet; an answer for an older text is dropped, a failure empties the list.
 * `skip` holds the search while the text still names the chosen security.
 */
export function useSecuritySearch(text: string, enabled: boolean, skip: boolean, search: (query: string) => Promise<FillInstrument[]>) {
  const [results, setResults] = useState<FillInstrument[]>([]);
  const [searching, setSearching] = useState(false);
  const counter = useRef(0);
  useEffect(() => {
    if (!enabled) return undefined;
    const query = text.trim();
    const ticket = ++counter.current;
    if (!query) {
      setResults([]);
      setSearching(false);
      return undefined;
    }
    if (skip) return undefined;
    const timer = setTimeout(() => {
      setSearching(true);
      search(query)
        .then((found) => {
          if (ticket === counter.current) setResults(found.filter((i) => i.kind !== 'index'));
        })
        .catch(() => {
          if (ticket === counter.current) setResults([]);
        })
        .finally(() => {
          if (ticket === counter.current) setSearching(false);
        });
    }, SEARCH_QUIET_MS);
    return () => clearTimeout(timer);
  }, [text, enabled, skip, search]);
  return { results, searching, clear: () => setResults([]) };
}
