// A text too long for one JSON argument goes to the host in pieces of whole characters, one call
// each, so that the window's timers and other calls run between them; the command that then takes
// the text (a clipboard write, a store write) releases it.
import { logger } from '../logger';
import { invoke } from './bridge';
import { failureText } from './error-utils';

/**
 * The most UTF-16 code units of text the page sends in one call (`append_text_piece`): a longer text
 * goes to the host in pieces of at most this length. Bounded in units, not bytes, so that a piece is
 * cut without encoding the text first; as UTF-8 a piece can be up to three times as many bytes (3 MiB).
 * Reads the other way are bounded in UTF-8 bytes by the host (kMaxReadPieceUtf8Bytes).
 */
export const MAX_SENT_PIECE_UTF16_UNITS = 1 << 20;

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/** Releases a text resource of the host, logging a failure. */
export function releaseHostText(rid: number, tag: string): void {
  invoke('plugin:resources|close', { rid }).catch((error: unknown) =>
    logger.error(`${tag} Failed to release a text: ${failureText(error)}`),
  );
}

/**
 * Sends the texts, one after another, as one text (`append_text_piece`) and answers its resource id;
 * after a failure the part sent is released and the failure passed on.
 */
export async function sendTextInPieces(
  texts: Iterable<string>,
  tag: string,
  pieceUnits: number = MAX_SENT_PIECE_UTF16_UNITS,
): Promise<number> {
  const encoder = new TextEncoder();
  let rid: number | undefined;
  const append = async (piece: string) => {
    const headers: Record<string, string> = rid === undefined ? {} : { rid: String(rid) };
    rid = await invoke<number>('append_text_piece', encoder.encode(piece), { headers });
  };
  try {
    for (const text of texts) {
      for (let start = 0; start < text.length; ) {
        let end = Math.min(text.length, start + pieceUnits);
        if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
        await append(text.slice(start, end));
        start = end;
      }
    }
    if (rid === undefined) await append('');
  } catch (error) {
    if (rid !== undefined) releaseHostText(rid, tag);
    throw error;
  }
  return rid!;
}
