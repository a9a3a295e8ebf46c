// Mounted once in every window once the agreement is accepted: asks at start
// whether this run may show the prompt, keeps the automatic checks running
// while the preference allows them, and shows the prompt when it opens.
import { useEffect, useSyncExternalStore } from 'react';
import { usePrefs } from '../chrome/prefs';
import { provideUpdateService, type UpdateView } from '../settings/updateService';
import { UpdatePrompt } from './UpdatePrompt';
import { updateInfoOf, updateService, type UpdateService as Service, type UpdateState } from './updates';

/** What the settings dialog and the status bar read of a state. */
export function updateView(service: Service, state: UpdateState, canCheck: boolean): UpdateView {
  const info = updateInfoOf(state);
  return {
    state: state.kind,
    canCheck,
    version: info?.version ?? null,
    date: info?.date ?? null,
    notes: info?.notes ?? null,
    message: state.kind === 'error' ? state.message : null,
    received: state.kind === 'downloading' ? state.done : 0,
    total: state.kind === 'downloading' ? state.total : null,
    check: () => void service.checkForUpdate(false),
    install: () => void service.installUpdate(),
    retry: () => void service.retryUpdate(),
  };
}

/** Hands the service to the settings dialog; the view is rebuilt only when the state changes. */
export function provideService(service: Service, canCheck: boolean): void {
  let seen: UpdateState | null = null;
  let view: UpdateView;
  provideUpdateService({
    get: () => {
      if (seen !== service.state) {
        seen = service.state;
        view = updateView(service, seen, canCheck);
      }
      return view;
    },
    subscribe: service.subscribe,
  });
}

export function UpdateService() {
  const { autoUpdate } = usePrefs();
  const open = useSyncExternalStore(updateService.subscribe, () => updateService.promptOpen);
  useEffect(() => void updateService.promptDeadline(), []);
  useEffect(() => (autoUpdate ? updateService.startUpdateSchedule() : undefined), [autoUpdate]);
  return open ? <UpdatePrompt service={updateService} /> : null;
}
