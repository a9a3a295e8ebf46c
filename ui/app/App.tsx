// Every viewer window's page renders the viewer's main component behind the
// end-user agreement gate.
import { AppGate, EulaScreen } from '../chrome/AppGate';
import { SettingsDialog } from '../settings/SettingsDialog';
import '../online/install';
import { UpdateService } from '../online/UpdateService';
import { registerPanel } from './viewerHooks';
import { ViewerApp } from './ViewerApp';

// The application menu's agreement entry opens it for reading over the viewer.
registerPanel('eula', ({ onClose }) => <EulaScreen mode="view" onClose={onClose} />);
registerPanel('settings', SettingsDialog);

export function App() {
  return (
    <AppGate>
      <UpdateService />
      <ViewerApp />
    </AppGate>
  );
}
