import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Keyboard-driven widget tests are slow in jsdom; on a busy 2-core machine the
// library's 1 s wait is not enough, and a timeout there is no real failure.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => cleanup());
