/** The decoded-image cache's bound (cornerstone3D's cache), set once at start. */
export const IMAGE_CACHE_BYTES = 1_073_741_824;
