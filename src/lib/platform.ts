// Platform detection and the platform classes of the page's body.
import { logger } from '../logger';
import { hostPlatform, isHostAvailable } from './bridge';
import { failureText } from './error-utils';

export interface PlatformInfo {
  platform: string;
  isMobile: boolean;
  isDesktop: boolean;
  isWeb: boolean;
}

const DESKTOP_OVERRIDES = ['macos', 'windows', 'linux'];
const MOBILE_OVERRIDES = ['ios', 'android'];
const MOBILE_PLATFORMS = ['ios', 'android'];
const DEFAULT_PLATFORM = 'linux';
/** Outside the host, a window at most this wide counts as mobile. */
const MOBILE_MAX_WIDTH = 768;

let platformInfo: PlatformInfo | null = null;

function record(platform: string, mobile: boolean, web: boolean): PlatformInfo {
  // Member order matters: the completion log line shows the record's JSON text.
  return { platform, isMobile: mobile, isDesktop: !mobile, isWeb: web };
}

function kind(info: PlatformInfo): string {
  return info.isMobile ? 'mobile' : 'desktop';
}

function applyPlatformClasses(info: PlatformInfo): void {
  const first = info.isMobile ? 'mobile-platform' : 'desktop-platform';
  const second = `platform-${info.platform}`;
  document.body.classList.add(first, second);
  if (info.isWeb) document.body.classList.add('web-platform');
  logger.debug(`[PLATFORM] Applied CSS classes: ${first}, ${second}`);
}

function overrideFromAddress(): PlatformInfo | null {
  const value = new URLSearchParams(window.location.search).get('platform');
  if (!value) return null;
  logger.info(`[PLATFORM] Override detected: ?platform=${value}`);
  const name = value.toLowerCase();
  if (DESKTOP_OVERRIDES.includes(name)) return record(name, false, true);
  if (MOBILE_OVERRIDES.includes(name)) return record(name, true, true);
  logger.warn(`[PLATFORM] Unknown platform override: ${value}`);
  return null;
}

function detectInHost(): PlatformInfo {
  try {
    const platform = hostPlatform();
    logger.debug(`[PLATFORM] Host platform: ${platform}`);
    const info = record(platform, MOBILE_PLATFORMS.includes(platform), false);
    logger.info(`[PLATFORM] Detected: ${info.platform} (${kind(info)})`);
    return info;
  } catch (error) {
    logger.error(`[PLATFORM] Failed to detect platform: ${failureText(error)}`);
    const stack = error instanceof Error && error.stack ? error.stack : 'No stack';
    logger.error(`[PLATFORM] Error stack: ${stack}`);
    logger.info('[PLATFORM] Using default desktop platform as fallback');
    return record(DEFAULT_PLATFORM, false, false);
  }
}

/** Detects the platform once at start-up and puts its classes on the body. Never fails. */
export async function initializePlatform(): Promise<void> {
  logger.info('[PLATFORM] Starting platform initialization...');

  const override = overrideFromAddress();
  if (override) {
    platformInfo = override;
    logger.info(`[PLATFORM] Using override: ${override.platform} (${kind(override)})`);
    applyPlatformClasses(override);
    logger.info(`[PLATFORM] Platform initialization complete (override): ${JSON.stringify(override)}`);
    return;
  }

  let info: PlatformInfo;
  if (isHostAvailable()) {
    info = detectInHost();
  } else {
    info = record(DEFAULT_PLATFORM, window.innerWidth <= MOBILE_MAX_WIDTH, true);
    logger.info('[PLATFORM] Web environment detected');
  }
  platformInfo = info;
  applyPlatformClasses(info);
  logger.info(`[PLATFORM] Platform initialization complete: ${JSON.stringify(info)}`);
}

/** True on a mobile platform; false (with a warning) before detection has run. */
export function isMobile(): boolean {
  if (!platformInfo) {
    logger.warn('[PLATFORM] Platform not initialized, returning default desktop');
    return false;
  }
  return platformInfo.isMobile;
}

/** The detected platform record, or null before `initializePlatform` has run. */
export function getPlatformInfo(): PlatformInfo | null {
  return platformInfo ? { ...platformInfo } : null;
}
