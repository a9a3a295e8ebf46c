// The error boundary around the whole page: a render that throws replaces the
// page with this screen until the user reloads. Stored measurements,
// preferences and local storage are untouched; only the open images are lost.
import { Component, type ErrorInfo, type ReactNode } from 'react';

type ErrorHook = (error: unknown, info?: ErrorInfo) => void;

let errorHook: ErrorHook | null = null;

/** The page's error hook receives every render failure. */
export function setCrashHook(hook: ErrorHook | null): void {
  errorHook = hook;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return typeof error === 'string' ? error : String(error);
}

interface State {
  error: unknown;
  crashed: boolean;
}

export class CrashScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, crashed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, crashed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    try {
      if (errorHook) errorHook(error, info);
      else console.error(error);
    } catch {
      // The hook never stops the crash screen from showing.
    }
  }

  render() {
    if (!this.state.crashed) return this.props.children;
    return (
      <div className="crash" role="alert">
        <h1>โปรแกรมขัดข้อง</h1>
        <p>เกิดข้อผิดพลาดที่ไม่คาดคิด ภาพที่เปิดอยู่ถูกปิด · เส้นวัดที่บันทึกไว้และการตั้งค่ายังอยู่ครบ</p>
        <pre className="crash-detail">{messageOf(this.state.error)}</pre>
        <button type="button" onClick={() => window.location.reload()}>
          เปิดโปรแกรมใหม่
        </button>
      </div>
    );
  }
}
