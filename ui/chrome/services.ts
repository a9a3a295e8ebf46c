// The page services that the PACS, statistics, update and feedback screens
// call, gathered in one place.
export {
  CommandChannel,
  currentWindowLabel,
  failureText,
  inDesktopShell,
  invokeCommand,
  invokeWithBody,
  listenEvent,
  emitEvent,
  emitEventTo,
} from './bridge';
export { PrefsStore, getPrefs, setPrefs, subscribePrefs, usePrefs, type Prefs } from './prefs';
export { formatDicomDate } from '../viewer/text';
export { registerImageBytes, loadRegisteredImage } from '../viewer/loader';
export { readReportObject } from '../viewer/reports';
export { isReportRecord, type InstanceRecord, type ReportRecord } from '../viewer/records';
