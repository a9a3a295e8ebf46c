// Plugs the online services into the window: the update service behind the
// settings dialog and the updates menu item, the usage counter and page
// errors, the consent card and the privacy tab.
import './online.css';
import { inDesktopShell } from '../chrome/bridge';
import { setCrashHook } from '../chrome/CrashScreen';
import { registerPanel, setViewerHooks, type HostedProps } from '../app/viewerHooks';
import { registerPrivacyTab } from '../settings/SettingsDialog';
import { ConsentCard } from './ConsentCard';
import { PrivacyTab } from './PrivacyTab';
import { provideService } from './UpdateService';
import { updateService } from './updates';
import { installErrorHooks, usageStats } from './usageStats';

provideService(updateService, inDesktopShell);
installErrorHooks();
setCrashHook((error) => {
  console.error(error);
  usageStats.reportPageError(error);
});

// One status store per page, whichever window component asks first.
let started = false;
setViewerHooks({
  checkForUpdate: () => void updateService.checkForUpdate(false),
  countUsage: (key) => usageStats.count(key),
  startStatistics: () => {
    if (started) return;
    started = true;
    usageStats.startUsageStats();
  },
});

registerPrivacyTab(PrivacyTab);
registerPanel('consent', (props: HostedProps) => <ConsentCard onPrivacy={props.onPrivacy as (() => void) | undefined} />);
