import { useEffect, useRef, useState } from 'react';
import { toIpcError } from '../ipc/errors';

export interface QuietSearchOptions {
  /** Off: nothing is searched and the results stay as they are. */
  enabled?: boolean;
  /** Holds the search (the results stay) while the text still names what was chosen. */
  skip?: boolean;
}

/**
 * Searches once the text has been still for `quietMs`; each change cancels the pending search, an empty
 * trimmed text clears the results at once, an answer for an older text is dropped and a failure empties
 * the list and keeps the error's message in `failure` (so a failed search never reads as "no such
 * security"). `searching` is on while the request runs; `answered` is the trimmed text the results belong to.
 */
export function useQuietSearch<R>(text: string, quietMs: number, search: (query: string) => Promise<R[]>, { enabled = true, skip = false }: QuietSearchOptions = {}) {
  const [state, setState] = useState<{ results: R[]; answered: string; failure?: string }>({ results: [], answered: '' });
  const [searching, setSearching] = useState(false);
  const counter = useRef(0);
  useEffect(() => {
    if (!enabled) return undefined;
    const query = text.trim();
    const ticket = ++counter.current;
    if (!query) {
      setState({ results: [], answered: '' });
      setSearching(false);
      return undefined;
    }
    if (skip) return undefined;
    const timer = setTimeout(() => {
      setSearching(true);
      search(query)
        .then((found) => {
          if (ticket === counter.current) setState({ results: found, answered: query });
        })
        .catch((error: unknown) => {
          if (ticket === counter.current) setState({ results: [], answered: query, failure: toIpcError(error).message });
        })
        .finally(() => {
          if (ticket === counter.current) setSearching(false);
        });
    }, quietMs);
    return () => clearTimeout(timer);
  }, [text, quietMs, enabled, skip, search]);
  return { results: state.results, answered: state.answered, failure: state.failure, searching, clear: () => setState((s) => ({ ...s, results: [], failure: undefined })) };
}
