import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import { isLocale, localeFromLanguages, MESSAGES, type Locale, type Messages } from './messages';

const LocaleContext = createContext<Locale | undefined>(undefined);

export function LocaleProvider({ locale, children }: { locale?: string; children: ReactNode }) {
  return <LocaleContext.Provider value={isLocale(locale) ? locale : undefined}>{children}</LocaleContext.Provider>;
}

function browserLanguages(): string {
  if (typeof navigator === 'undefined') return '';
  return (navigator.languages?.length ? navigator.languages : [navigator.language ?? '']).join('\n');
}

function subscribeLanguages(notify: () => void) {
  window.addEventListener('languagechange', notify);
  return () => window.removeEventListener('languagechange', notify);
}

/** The locale of the nearest provider that names a table, else the browser's preferred language. */
export function useLocale(): { locale: Locale; t: Messages } {
  const given = useContext(LocaleContext);
  const languages = useSyncExternalStore(subscribeLanguages, browserLanguages, () => '');
  const locale = given ?? localeFromLanguages(languages.split('\n'));
  return { locale, t: MESSAGES[locale] };
}
