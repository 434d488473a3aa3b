object Malformed: TMalformed
  Left = 10
  Caption 'no equals sign'
end
