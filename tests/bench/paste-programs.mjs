// The programs the paste benchmarks pick with, started on the run's display and home: Quillbox with
// its window hidden once its page is up, and CopyQ with its client.
import { launch, visibleQuillbox, waitFor } from '../e2e/harness.mjs';
import { startSessionBus } from '../e2e/support.mjs';
import { copyq, copyqClient } from './copyq-program.mjs';

export async function hiddenQuillbox(display, home) {
  const program = await launch({ display, home });
  await waitFor(() => program.log().includes('[APP_INIT] Application initialization complete'), { timeoutMs: 60000, what: 'Quillbox' });
  await program.session.invoke('hide_app');
  await waitFor(() => !visibleQuillbox(display), { what: 'Quillbox hidden' });
  return program;
}

/** CopyQ once it stands; `client(args)` runs its command-line client, `stop()` ends it and its bus. */
export async function runningCopyq(display, home) {
  const bus = await startSessionBus(home);
  const run = copyq.start(home, bus, display);
  await waitFor(run.ready, { what: 'CopyQ', timeoutMs: 60000 });
  const client = (args) => copyqClient(home, bus, display, args);
  return {
    client,
    stop() {
      client(['exit']);
      run.child.kill('SIGTERM');
      bus.stop();
    },
  };
}
