// Build-time configuration. The values come from QUILLBOX_* variables of the build's environment;
// the host's build reads the same variables for the page's content-security policy.
import { hostServiceOverrides } from './lib/bridge';

const DEFAULT_WEBSITE_URL = 'https://quillbox.app';

function setting(value: string | undefined): string | null {
  const trimmed = value?.trim();
  return trimmed ? trimmed : null;
}

export interface AppConfig {
  /** Base address of the product website; readers drop one trailing "/" before adding a path. */
  websiteUrl: string;
  /** The hosted backend; both null in a build without it (no sign-in completion, no sync). */
  supabase: {
    url: string | null;
    anonKey: string | null;
  };
}

// A test run's loopback stand-ins, handed over by the host under automation, replace the build's.
const standIns = hostServiceOverrides();

export const config: AppConfig = Object.freeze({
  websiteUrl: standIns.websiteUrl ?? setting(import.meta.env.QUILLBOX_WEBSITE_URL) ?? DEFAULT_WEBSITE_URL,
  supabase: Object.freeze({
    url: standIns.supabaseUrl ?? setting(import.meta.env.QUILLBOX_SUPABASE_URL),
    anonKey: standIns.supabaseAnonKey ?? setting(import.meta.env.QUILLBOX_SUPABASE_ANON_KEY),
  }),
});

export default config;
