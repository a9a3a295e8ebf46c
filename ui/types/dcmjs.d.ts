// dcmjs ships no types; only the tests import it (the page's dcmjs is the metadata package's).
declare module 'dcmjs';
