import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost } from './lib/testing/fakeHost';

async function loadConfig() {
  vi.resetModules();
  return (await import('./config')).config;
}

afterEach(() => vi.unstubAllEnvs());

describe('config', () => {
  it('uses the product website and no backend when the build sets nothing', async () => {
    vi.stubEnv('QUILLBOX_WEBSITE_URL', '');
    vi.stubEnv('QUILLBOX_SUPABASE_URL', '');
    vi.stubEnv('QUILLBOX_SUPABASE_ANON_KEY', '');
    const config = await loadConfig();
    expect(config.websiteUrl).toBe('https://quillbox.app');
    expect(config.supabase).toEqual({ url: null, anonKey: null });
  });

  it('takes the build settings', async () => {
    vi.stubEnv('QUILLBOX_WEBSITE_URL', 'http://127.0.0.1:8123/');
    vi.stubEnv('QUILLBOX_SUPABASE_URL', 'http://127.0.0.1:8124');
    vi.stubEnv('QUILLBOX_SUPABASE_ANON_KEY', 'public-anon-key');
    const config = await loadConfig();
    expect(config.websiteUrl).toBe('http://127.0.0.1:8123/');
    expect(config.supabase).toEqual({ url: 'http://127.0.0.1:8124', anonKey: 'public-anon-key' });
  });

  it.each([
    [
      'the website and the backend with its key',
      { websiteUrl: 'http://127.0.0.1:4100', supabaseUrl: 'http://127.0.0.1:4200', supabaseAnonKey: 'stand-in-key' },
      { websiteUrl: 'http://127.0.0.1:4100', supabase: { url: 'http://127.0.0.1:4200', anonKey: 'stand-in-key' } },
    ],
    [
      'the website only',
      { websiteUrl: 'http://localhost:4100/' },
      { websiteUrl: 'http://localhost:4100/', supabase: { url: 'https://abc.supabase.co', anonKey: 'build-key' } },
    ],
    [
      'a backend without its key, which is not taken',
      { supabaseUrl: 'http://127.0.0.1:4200', supabaseAnonKey: ' ' },
      { websiteUrl: 'https://quillbox.app', supabase: { url: 'https://abc.supabase.co', anonKey: 'build-key' } },
    ],
  ])("takes the host's stand-ins over the build settings: %s", async (_name, services, expected) => {
    vi.stubEnv('QUILLBOX_WEBSITE_URL', '');
    vi.stubEnv('QUILLBOX_SUPABASE_URL', 'https://abc.supabase.co');
    vi.stubEnv('QUILLBOX_SUPABASE_ANON_KEY', 'build-key');
    installFakeHost({ services });
    try {
      expect(await loadConfig()).toEqual(expected);
    } finally {
      uninstallFakeHost();
    }
  });
});
