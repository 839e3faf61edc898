import { forwardRef, useEffect, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import { Button } from './Button';
import { copyText } from './clipboard';
import { cx, flag } from './cx';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';
import './display.css';

export interface CodeBlockProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title' | 'onCopy' | 'children'> {
  code?: string;
  language?: string;
  title?: ReactNode;
  copyable?: boolean;
  wrap?: boolean;
  maxHeight?: number | string;
  label?: string;
  onCopy?(text: string): void;
  children?: string;
}

const RESET_MS = 2000;

/** A block of code with an optional head and a copy button that reports its outcome for two seconds. */
export const CodeBlock = forwardRef<HTMLDivElement, CodeBlockProps>(function CodeBlock(
  { code, language, title, copyable = true, wrap, maxHeight, label, onCopy, className, children, ...rest },
  ref,
) {
  const { t } = useLocale();
  const text = code ?? children ?? '';
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');
  const [announce, setAnnounce] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    const outcome = (await copyText(text)) ? 'copied' : 'failed';
    if (outcome === 'copied') onCopy?.(text);
    setState(outcome);
    setAnnounce(outcome === 'copied' ? t['code.copied'] : t['code.copyFailed']);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState('idle'), RESET_MS);
  };

  const groupLabel = label ?? (typeof title === 'string' ? title : undefined) ?? language ?? t['code.label'];
  const floating = title == null && !language;
  return (
    <div ref={ref} className={cx('nx-codeblock', className)} data-floating-head={flag(floating)} {...rest}>
      {(title != null || language || copyable) && (
        <div className="nx-codeblock__head">
          {title != null && <span className="nx-codeblock__title">{title}</span>}
          {language && <span className="nx-codeblock__lang">{language.toUpperCase()}</span>}
          {copyable && (
            <Button className="nx-codeblock__copy" variant="ghost" size="sm" iconOnly aria-label={t['code.copy']} data-copy-state={state} onClick={copy}>
              <Icon name={state === 'copied' ? 'check' : state === 'failed' ? 'x' : 'copy'} />
            </Button>
          )}
        </div>
      )}
      <pre
        className="nx-codeblock__pre nx-scroll"
        tabIndex={0}
        role="group"
        aria-label={groupLabel}
        data-wrap={flag(wrap)}
        style={maxHeight !== undefined ? ({ maxHeight: typeof maxHeight === 'number' ? `${maxHeight}px` : maxHeight } as CSSProperties) : undefined}
      >
        <code className={language ? `language-${language}` : undefined}>{text}</code>
      </pre>
      {copyable && (
        <span className="nx-sr" role="status" aria-live="polite">
          {announce}
        </span>
      )}
    </div>
  );
});
