// Plugs the online services into the window: the update service behind the
// settings dialog and the updates menu item, the usage counter and page
// errors, the consent card, the privacy tab, the feedback dialog and the
// privacy notice.
import './online.css';
import { setCrashHook } from '../chrome/CrashScreen';
import { registerPanel, setViewerHooks, type HostedProps } from '../app/viewerHooks';
import { registerPrivacyTab } from '../settings/SettingsDialog';
import { currentWindowLabel, inDesktopShell } from '../chrome/bridge';
import { ConsentCard } from './ConsentCard';
import { FeedbackDialog } from './FeedbackDialog';
import { askOtherWindows, pageOthersDeps } from './otherWindows';
import type { OpenPatient } from './patientMatch';
import { PrivacyNoticeDialog } from './PrivacyNoticeDialog';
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
registerPanel('privacy', ({ onClose }: HostedProps) => <PrivacyNoticeDialog onClose={onClose} />);
registerPanel('feedback', (props: HostedProps) => (
  <FeedbackDialog
    patients={() => (props.openPatients as (() => OpenPatient[]) | undefined)?.() ?? []}
    elsewhere={(text) => askOtherWindows(text, pageOthersDeps(currentWindowLabel))}
    onPrivacy={props.onPrivacy as (() => void) | undefined}
    onClose={props.onClose}
  />
));
