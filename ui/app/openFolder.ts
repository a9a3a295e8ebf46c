// The folder the open dialogs start in: the last one the user opened from,
// kept for the next dialog and the next run. Without one the dialog starts in
// the home folder (the shell's choice).
export const OPEN_FOLDER_KEY = 'clv.openFolder';

export function lastOpenFolder(): string | undefined {
  try {
    return localStorage.getItem(OPEN_FOLDER_KEY) || undefined;
  } catch {
    return undefined;
  }
}

/** The folder holding a chosen file. */
export function folderOf(path: string): string {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : '/';
}

export function rememberOpenFolder(folder: string): void {
  try {
    localStorage.setItem(OPEN_FOLDER_KEY, folder);
  } catch {
    // The dialog then starts where the shell puts it.
  }
}
