// A file the page will not take, refused for a reason the user is shown: its
// registration throws this, and the opening summary names the reason.
export class FileRefused extends Error {
  override name = 'FileRefused';
}

/** The status text of a refused file: the viewer's own words for an image it cannot open. */
export function refusalText(e: unknown): string | null {
  return e instanceof FileRefused ? `เปิดภาพไม่ได้: ${e.message}` : null;
}
