// Every viewer window's page renders the viewer's main component behind the
// end-user agreement gate.
import { AppGate } from '../chrome/AppGate';
import { ViewerApp } from './ViewerApp';

export function App() {
  return (
    <AppGate>
      <ViewerApp />
    </AppGate>
  );
}
