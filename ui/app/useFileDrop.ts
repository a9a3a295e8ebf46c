// Files and folders dropped on the window. Inside the application the
// framework's drag-and-drop events carry the dropped paths; in a browser the
// window's own drag events carry File objects.
import { useEffect, useRef, useState } from 'react';
import { inDesktopShell, onDragDrop } from '../chrome/bridge';

/** Installs the drop handling of the window; answers whether files are being dragged over it. */
export function useFileDrop(onPaths: (paths: string[]) => void, onFiles: (files: File[]) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const handlers = useRef({ onPaths, onFiles });
  handlers.current = { onPaths, onFiles };
  useEffect(() => {
    if (inDesktopShell) {
      return onDragDrop((e) => {
        if (e.type === 'enter' || e.type === 'over') setDragging(true);
        else if (e.type === 'leave') setDragging(false);
        else if (e.type === 'drop') {
          setDragging(false);
          handlers.current.onPaths(Array.isArray(e.paths) ? e.paths.map(String) : []);
        }
      });
    }
    // A series dragged inside the page is no file: it shows no drop hint.
    const carriesFiles = (e: DragEvent) => !!e.dataTransfer?.types?.includes('Files');
    const over = (e: DragEvent) => {
      e.preventDefault();
      if (carriesFiles(e)) setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (!e.relatedTarget) setDragging(false);
    };
    const drop = (e: DragEvent) => {
      e.preventDefault();
      setDragging(false);
      const files = [...(e.dataTransfer?.files ?? [])];
      if (files.length) handlers.current.onFiles(files);
    };
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, []);
  return dragging;
}
