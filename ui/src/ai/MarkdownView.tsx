import { Children, createContext, isValidElement, memo, useContext, useEffect, useRef, useSyncExternalStore, type ComponentProps, type CSSProperties, type HTMLAttributes, type TdHTMLAttributes, type MouseEvent, type ReactNode } from 'react';
import type { Components, Streamdown as StreamdownView } from 'streamdown';
import { Code } from '../kit/Code';
import { CodeBlock } from '../kit/CodeBlock';
import { Divider } from '../kit/Divider';
import { toast } from '../kit/toast';
import { copyText } from '../kit/clipboard';
import { isNumericCell } from './replyTags';

// The renderer's placeholder target for a link whose closing part has not arrived yet.
const INCOMPLETE_LINK = 'streamdown:incomplete-link';

const TRANSLATIONS = {
  close: '关闭',
  copied: '已复制',
  copyCode: '复制代码',
  copyLink: '复制链接',
  copyTable: '复制表格',
  openLink: '打开链接',
};

const NO_CONTROLS = { table: false, code: false, mermaid: false } as const;
const NO_LINK_SAFETY = { enabled: false } as const;

// The renderer and its CJK plug-in load with the first reply drawn, not with the page: a page without
// replies on screen never fetches them. Until they arrive the text shows as it is.
type Renderer = (props: ComponentProps<typeof StreamdownView>) => ReactNode;
let renderer: Renderer | null = null;
let loading: Promise<void> | null = null;
const rendererListeners = new Set<() => void>();

/** Loads the renderer once; views drawn before it arrived redraw with it. A failed load is tried again. */
export function loadMarkdownRenderer(): Promise<void> {
  loading ??= Promise.all([import('streamdown'), import('@streamdown/cjk')]).then(
    ([{ Streamdown }, { cjk }]) => {
      const plugins = { cjk };
      renderer = (props) => <Streamdown {...props} plugins={plugins} />;
      for (const listener of [...rendererListeners]) listener();
    },
    (error: unknown) => {
      loading = null;
      console.error(error);
    },
  );
  return loading;
}

const subscribeRenderer = (listener: () => void) => {
  rendererListeners.add(listener);
  return () => rendererListeners.delete(listener);
};

function useRenderer(): Renderer | null {
  const current = useSyncExternalStore(subscribeRenderer, () => renderer, () => renderer);
  useEffect(() => {
    if (!current) void loadMarkdownRenderer();
  }, [current]);
  return current;
}

type WithNode = { node?: unknown };

function textOf(children: ReactNode): string {
  let text = '';
  Children.forEach(children, (child) => {
    if (typeof child === 'string' || typeof child === 'number') text += String(child);
    else if (isValidElement<{ children?: ReactNode }>(child)) text += textOf(child.props.children);
  });
  return text;
}

/** Drops a left or start alignment from a cell's style; other alignments stay. */
function cellStyle(style: CSSProperties | undefined): CSSProperties | undefined {
  if (!style || (style.textAlign !== 'left' && style.textAlign !== 'start')) return style;
  const rest = { ...style };
  delete rest.textAlign;
  return Object.keys(rest).length > 0 ? rest : undefined;
}

function alignOf(props: { style?: CSSProperties; align?: string }): string | undefined {
  return props.style?.textAlign ?? props.align;
}

function InertLink({ href, children }: { href?: string; children?: ReactNode }) {
  if (!href || href === INCOMPLETE_LINK) return <span className="sv-md-link sv-md-link--incomplete">{children}</span>;
  const onClick = async (event: MouseEvent<HTMLAnchorElement>) => {
    // A link in a reply is never followed: its target is copied instead.
    event.preventDefault();
    if (await copyText(href)) toast('链接已复制');
  };
  return (
    // The anchor carries no href, so neither a click, a middle click nor a drag can open the target.
    <a className="sv-md-link" title={href} role="link" tabIndex={0} onClick={onClick} onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.click()}>
      {children}
    </a>
  );
}

// Quotes, lists, headings, emphasis, deleted text and table sections render as the plain elements,
// without the renderer's own classes.
const PLAIN_TAGS = ['blockquote', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'em', 'del', 'thead', 'tbody', 'tr'] as const;

function plainElements() {
  const out: Record<string, (props: { children?: ReactNode } & WithNode) => ReactNode> = {};
  for (const Tag of PLAIN_TAGS) out[Tag] = ({ children }) => <Tag>{children}</Tag>;
  return out;
}

// Whether the text is still arriving. Read by the code blocks (no copy button yet) through context rather
// than through the element overrides, so that the overrides stay the same object when a reply settles and
// the renderer keeps every block it has already drawn.
const StreamingText = createContext(false);

const COMPONENTS: Components = {
  ...plainElements(),
  p: ({ children, node: _node, ...rest }: HTMLAttributes<HTMLParagraphElement> & WithNode) => {
    const items = Children.toArray(children);
    if (items.length === 1 && isValidElement<{ 'data-block'?: boolean }>(items[0]) && items[0].props['data-block']) return <>{children}</>;
    return <p {...rest}>{children}</p>;
  },
  pre: ({ children }: HTMLAttributes<HTMLPreElement> & WithNode) => {
    const child = Children.toArray(children)[0];
    if (isValidElement<Record<string, unknown>>(child)) return <CodeChild {...child.props} data-block />;
    return <>{children}</>;
  },
  code: ({ className, children, node: _node, ...rest }: HTMLAttributes<HTMLElement> & WithNode & { 'data-block'?: boolean }) => {
    const text = textOf(children);
    const isBlock = rest['data-block'] === true || /(^|\s)language-/.test(className ?? '') || text.includes('\n');
    if (isBlock) return <CodeChild className={className} data-block>{children}</CodeChild>;
    return <Code>{children}</Code>;
  },
  table: ({ children, node: _node, ...rest }: HTMLAttributes<HTMLTableElement> & WithNode) => (
    <div className="sv-md-table-shell">
      <div className="nx-table sv-md-table nx-scroll">
        <table {...rest}>{children}</table>
      </div>
    </div>
  ),
  th: ({ style, children, node: _node, ...rest }: HTMLAttributes<HTMLTableCellElement> & WithNode) => (
    <th {...rest} style={cellStyle(style)}>
      {children}
    </th>
  ),
  td: ({ style, children, className, node: _node, ...rest }: TdHTMLAttributes<HTMLTableCellElement> & WithNode) => {
    const numeric = alignOf({ style, align: rest.align }) !== 'center' && isNumericCell(textOf(children));
    return (
      <td {...rest} className={[className, numeric ? 'is-num' : ''].filter(Boolean).join(' ') || undefined} style={cellStyle(style)}>
        {children}
      </td>
    );
  },
  a: ({ href, children }: { href?: string; children?: ReactNode } & WithNode) => <InertLink href={href}>{children}</InertLink>,
  input: ({ checked, type }: { checked?: boolean; type?: string } & WithNode) =>
    type === 'checkbox' ? <input type="checkbox" className="sv-md-checkbox" checked={!!checked} disabled readOnly /> : null,
  hr: () => <Divider className="sv-md-divider" />,
} as Components;

function CodeChild({ className, children }: { className?: unknown; children?: ReactNode; 'data-block'?: boolean }) {
  const streaming = useContext(StreamingText);
  const language = /(?:^|\s)language-(\S+)/.exec(typeof className === 'string' ? className : '')?.[1];
  const code = textOf(children).replace(/\n$/, '');
  return <CodeBlock code={code} language={language} maxHeight={360} copyable={!streaming} data-block />;
}

export interface MarkdownViewProps {
  content: string;
  streaming?: boolean;
  className?: string;
}

/**
 * AI text as Markdown: sanitised by the renderer, links inert, no diagrams, highlighting or mathematics.
 * Once a view has streamed it stays in streaming mode for its life, so the settled text does not re-parse:
 * the renderer then redraws only the blocks whose text changed.
 */
export const MarkdownView = memo(function MarkdownView({ content, streaming = false, className }: MarkdownViewProps) {
  const hasStreamed = useRef(false);
  if (streaming) hasStreamed.current = true;
  const mode = hasStreamed.current ? 'streaming' : 'static';
  const Streamdown = useRenderer();
  return (
    <div className={['sv-md', className].filter(Boolean).join(' ')}>
      <StreamingText.Provider value={streaming}>
        {Streamdown ? (
        <Streamdown
          mode={mode}
          parseIncompleteMarkdown={streaming}
          isAnimating={false}
          controls={NO_CONTROLS}
          linkSafety={NO_LINK_SAFETY}
          translations={TRANSLATIONS}
          components={COMPONENTS}
        >
          {content}
        </Streamdown>
        ) : (
          <p className="sv-md-loading">{content}</p>
        )}
      </StreamingText.Provider>
    </div>
  );
});
