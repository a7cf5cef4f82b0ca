// An ordered, case-insensitive header list: the platform's Headers sorts names, and the
// admin API pipeline sends its headers in a fixed order.

export type HeaderPairs = [name: string, value: string][];

export class HeaderList {
  private readonly pairs: HeaderPairs = [];

  constructor(init?: HeadersInit | HeaderList) {
    if (!init) return;
    if (init instanceof HeaderList) {
      for (const [name, value] of init.pairs) this.pairs.push([name, value]);
    } else if (init instanceof Headers) {
      init.forEach((value, name) => this.set(name, value));
    } else if (Array.isArray(init)) {
      for (const pair of init) {
        const [name, value] = pair;
        if (name !== undefined && value !== undefined) this.set(name, value);
      }
    } else {
      for (const [name, value] of Object.entries(init)) this.set(name, value);
    }
  }

  private indexOf(name: string): number {
    const wanted = name.toLowerCase();
    return this.pairs.findIndex(([existing]) => existing.toLowerCase() === wanted);
  }

  get(name: string): string | undefined {
    const index = this.indexOf(name);
    return index < 0 ? undefined : this.pairs[index]?.[1];
  }

  has(name: string): boolean {
    return this.indexOf(name) >= 0;
  }

  /** Replaces the value in place when the name is already present, else appends. */
  set(name: string, value: string): void {
    const index = this.indexOf(name);
    if (index < 0) this.pairs.push([name, value]);
    else this.pairs[index] = [name, value];
  }

  delete(name: string): void {
    const index = this.indexOf(name);
    if (index >= 0) this.pairs.splice(index, 1);
  }

  toPairs(): HeaderPairs {
    return this.pairs.map(([name, value]) => [name, value]);
  }
}
