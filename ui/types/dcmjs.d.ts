// dcmjs ships no types; the page reads only its data dictionary.
declare module 'dcmjs';
