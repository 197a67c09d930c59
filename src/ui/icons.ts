const SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">';
const STROKE = 'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"';

function strokedGroup(paths: readonly string[]): string {
  return `${SVG_OPEN}<g ${STROKE}>${paths.map((d) => `<path d="${d}"/>`).join('')}</g></svg>`;
}

/** Inline icons (SVG markup), painted in the text colour of the element they are put in. */
export const Icons = Object.freeze({
  Menu: `${SVG_OPEN}<path fill="currentColor" d="M10 10h4v4h-4zm6 0h4v4h-4zM4 10h4v4H4z"/></svg>`,
  CloudCheck: strokedGroup([
    'm17 15l-5.5 5.5L9 18',
    'M5 17.743A7 7 0 1 1 15.71 10h1.79a4.5 4.5 0 0 1 1.5 8.742',
  ]),
  CloudOff:
    `${SVG_OPEN}<path ${STROKE} d="m2 2l20 20M5.782 5.782A7 7 0 0 0 9 19h8.5a4.5 4.5 0 0 0 1.307-.193` +
    `m2.725-2.307A4.5 4.5 0 0 0 17.5 10h-1.79A7.01 7.01 0 0 0 10 5.07"/></svg>`,
  CloudSync: strokedGroup([
    'm17 18l-1.535 1.605a5 5 0 0 1-8-1.5',
    'M17 22v-4h-4m7.996-2.749A4.5 4.5 0 0 0 17.495 8h-1.79a7 7 0 1 0-12.709 5.607',
    'M7 10v4h4',
    'm7 14l1.535-1.605a5 5 0 0 1 8 1.5',
  ]),
} as const);

export type IconName = keyof typeof Icons;
