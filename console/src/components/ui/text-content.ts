import { isValidElement, type ReactNode } from 'react';

/** The plain text of rich content: numbers and texts as they are, lists joined by blanks, elements by their children. */
export function textContent(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === 'boolean') return '';
  if (typeof node === 'string' || typeof node === 'number' || typeof node === 'bigint') return String(node);
  if (Array.isArray(node))
    return node
      .map(textContent)
      .filter((part) => part !== '')
      .join(' ');
  if (isValidElement<{ children?: ReactNode }>(node)) return textContent(node.props.children);
  return '';
}
