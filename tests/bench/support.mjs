// Pieces the page benchmarks in Chromium share.

/** Median and worst of a series of times in ms. */
export function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `median ${median.toFixed(1)} ms, worst ${sorted[sorted.length - 1].toFixed(1)} ms (${sorted.length} runs)`;
}

/**
 * An init script: times every callback of a 300 ms timer (the search debounce) with a forced layout
 * after it into `window.__searchTimes`, and the callback's own script time into `window.__searchScript`.
 */
export function timeDebouncedRenders() {
  window.__searchTimes = [];
  const original = window.setTimeout;
  window.setTimeout = function (callback, delay, ...rest) {
    if (delay !== 300 || typeof callback !== 'function') return original.call(window, callback, delay, ...rest);
    return original.call(window, () => {
      const start = performance.now();
      callback(...rest);
      const drawn = performance.now();
      document.getElementById('app').getBoundingClientRect();
      void document.body.offsetHeight;
      const end = performance.now();
      window.__searchTimes.push(end - start);
      window.__searchScript = (window.__searchScript ?? []).concat(drawn - start);
    }, delay);
  };
}
