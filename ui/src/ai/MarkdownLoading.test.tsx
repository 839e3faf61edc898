import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownView } from './MarkdownView';

describe('the Markdown renderer, loaded with the first reply', () => {
  it('shows the text as it is until the renderer arrives, then draws it', async () => {
    const { container } = render(<MarkdownView content="结构**偏强**" />);
    expect(container.querySelector('.sv-md-loading')).toHaveTextContent('结构**偏强**');
    expect((await screen.findByText('偏强')).tagName).toBe('STRONG');
    expect(container.querySelector('.sv-md-loading')).toBeNull();
  });
});
