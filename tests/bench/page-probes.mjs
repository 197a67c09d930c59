// The page's probes for the benchmarks: a small bridge call after another and a 20 ms timer, run in
// the page until stopped, each keeping its worst; calls slower than `slowMs` are counted and kept with
// the time they were sent.

/** Starts the probes in the page of `page` (a WebDriver session), calling `command` with `args`. */
export function startPageProbes(page, { command, args = {}, slowMs }) {
  return page.execute(`
    window.__probe = { callTrip: 0, calls: 0, slowCalls: 0, timerLate: 0, slow: [], stop: false };
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      window.__probe.timerLate = Math.max(window.__probe.timerLate, now - last - 20);
      last = now;
      if (!window.__probe.stop) setTimeout(tick, 20);
    };
    setTimeout(tick, 20);
    (async () => {
      while (!window.__probe.stop) {
        const sent = performance.now();
        await window.__QUILLBOX_HOST__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).catch(() => undefined);
        const trip = performance.now() - sent;
        window.__probe.callTrip = Math.max(window.__probe.callTrip, trip);
        window.__probe.calls += 1;
        if (trip > ${Number(slowMs)}) {
          window.__probe.slowCalls += 1;
          window.__probe.slow.push([new Date(Date.now() - trip).toISOString().slice(11, 23), Math.round(trip)]);
        }
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    })();`);
}

/** Stops the probes and answers what they kept: { callTrip, calls, slowCalls, timerLate, slow }. */
export function stopPageProbes(page) {
  return page.execute('window.__probe.stop = true; return window.__probe;');
}
