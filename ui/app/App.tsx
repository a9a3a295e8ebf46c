// Every viewer window's page renders the viewer's main component.
import { ViewerApp } from './ViewerApp';

export function App() {
  return <ViewerApp />;
}
