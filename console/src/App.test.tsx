import { render, screen } from '@testing-library/react';
import { App } from './App';

test('renders the product title', () => {
  render(<App />);
  expect(screen.getByText('岚岳电竞管理后台')).toBeInTheDocument();
});
