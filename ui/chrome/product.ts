// The product's name and version, taken at build time from the application
// configuration so the page and the back end never disagree.
declare const __CLV_VERSION__: string;

export const PRODUCT_NAME = 'Calvora';
export const PRODUCT_VERSION: string = typeof __CLV_VERSION__ === 'string' ? __CLV_VERSION__ : '0.0.0';
