import { useCallback } from 'react';
import { useQuietSearch } from '../lib/useQuietSearch';
import type { FillInstrument } from './fill';

export const SEARCH_QUIET_MS = 140;

/**
 * Searches after 140 ms of quiet, leaving indices out; an answer for an older text is dropped, a failure
 * empties the list and gives its message as `failure`. `skip` holds the search while the text still names the chosen security.
 */
export function useSecuritySearch(text: string, enabled: boolean, skip: boolean, search: (query: string) => Promise<FillInstrument[]>) {
  const tradable = useCallback(async (query: string) => (await search(query)).filter((i) => i.kind !== 'index'), [search]);
  const { results, searching, failure, clear } = useQuietSearch(text, SEARCH_QUIET_MS, tradable, { enabled, skip });
  return { results, searching, failure, clear };
}
