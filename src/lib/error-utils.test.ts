import { describe, expect, it } from 'vitest';
import { failureText, toErrorMessage } from './error-utils';

describe('toErrorMessage', () => {
  it.each<[string, unknown, string | undefined, string]>([
    ['a string', 'Command failed', undefined, 'Command failed'],
    ['an empty string', '', 'fallback', ''],
    ['undefined without a fallback', undefined, undefined, 'Unknown error'],
    ['null with a fallback', null, 'Request failed', 'Request failed'],
    ['an error', new TypeError('bad type'), undefined, 'bad type'],
    ['an error with an empty message', new Error(''), 'Request failed', 'Request failed'],
    ['an object with a message', { message: 'from the server', code: 5 }, undefined, 'from the server'],
    ['an object whose message is no text', { message: 42 }, undefined, '[object Object]'],
    ['a number', 404, undefined, '404'],
    ['an object without a text form', Object.create(null), 'No text', 'No text'],
  ])('%s', (_name, value, fallback, message) => {
    expect(fallback === undefined ? toErrorMessage(value) : toErrorMessage(value, fallback)).toBe(message);
  });
});

describe('failureText', () => {
  it.each<[unknown, string]>([
    [new Error('disk full'), 'disk full'],
    ['Failed to hide application: gone', 'Failed to hide application: gone'],
    [undefined, 'undefined'],
    [Object.create(null), '[object Object]'],
  ])('of %s is %j', (value, text) => {
    expect(failureText(value)).toBe(text);
  });
});
