// A Vite plugin serving one generated module under a `virtual:` id (page build, dev server and unit
// tests alike), made anew when the file it is generated from changes.

/**
 * @param {{ name: string, id: string, watchFile: () => string, source: () => string }} module
 */
export function virtualModulePlugin({ name, id, watchFile, source }) {
  const resolved = `\0${id}`;
  return {
    name,
    resolveId(requested) {
      return requested === id ? resolved : null;
    },
    load(requested) {
      if (requested !== resolved) return null;
      this.addWatchFile?.(watchFile());
      return source();
    },
  };
}
