// Placeholder entry; the start-up, router and pages replace it.
export function App() {
  return <main data-slot="app-root">岚岳电竞管理后台</main>;
}
