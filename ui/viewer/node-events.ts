// A stand-in for Node's "events" module: vtk.js's XML readers (pulled in by the
// imaging engine's mesh loader) subclass EventEmitter when their module loads,
// and the browser has no such module. The page never reads XML meshes.
type Listener = (...args: unknown[]) => void;

export class EventEmitter {
  private readonly handlers = new Map<string | symbol, Listener[]>();
  on(name: string | symbol, fn: Listener): this {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
    return this;
  }
  off(name: string | symbol, fn: Listener): this {
    this.handlers.set(name, (this.handlers.get(name) ?? []).filter((f) => f !== fn));
    return this;
  }
  emit(name: string | symbol, ...args: unknown[]): boolean {
    const list = this.handlers.get(name) ?? [];
    for (const f of list) f(...args);
    return list.length > 0;
  }
}

export default EventEmitter;
