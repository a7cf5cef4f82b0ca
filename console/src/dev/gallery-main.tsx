// Development-only entry: served by the dev server at /src/dev/gallery.html, never built.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles.css';
import { Gallery } from './Gallery';

const params = new URLSearchParams(window.location.search);
const root = document.documentElement;
root.classList.toggle('dark', params.get('theme') === 'dark');
if (params.get('color')) root.dataset.themeColor = params.get('color') ?? undefined;
// The product window never scrolls its root; the gallery does.
for (const element of [root, document.body]) {
  element.style.overflow = 'auto';
  element.style.height = 'auto';
}

const container = document.getElementById('root');
if (container) {
  container.style.height = 'auto';
  container.style.overflow = 'visible';
  createRoot(container).render(
    <StrictMode>
      <Gallery />
    </StrictMode>,
  );
}
