// Minimal opening screen until the viewer's main component replaces it.
export function App() {
  return <div className="app">Calvora</div>;
}
